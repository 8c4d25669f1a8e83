#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "platform/host_faults.h"

namespace platform {

void startThread(void (*fn)(void*), void* arg) {
  std::thread([fn, arg] {
    ensureAlternateSignalStack();
    fn(arg);
  }).detach();
}

bool raiseThreadPriority() {
  // A negative nice value needs privileges; an ordinary user is refused.
  return setpriority(PRIO_PROCESS, 0, -5) == 0;
}

bool makeThreadTimeCritical() {
  sched_param p{};
  p.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) return true;
  return setpriority(PRIO_PROCESS, 0, -20) == 0;
}

namespace {

bool readNumber(const char* path, unsigned long& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

}  // namespace

std::vector<uint8_t> processorEfficiencyClasses() {
  long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count <= 0 || count > 256) return {};
  // Capacity (hybrid and big.LITTLE systems) or, failing that, the highest
  // frequency of each processor; equal figures form one class.
  std::vector<unsigned long> figure(size_t(count), 0);
  for (const char* file : {"cpu_capacity", "cpufreq/cpuinfo_max_freq"}) {
    bool all = true;
    for (long i = 0; i < count && all; ++i) {
      char path[128];
      std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%ld/%s", i, file);
      all = readNumber(path, figure[size_t(i)]);
    }
    if (all) {
      std::map<unsigned long, uint8_t> classOf;
      for (unsigned long f : figure) classOf[f] = 0;
      if (classOf.size() < 2) return {};
      uint8_t next = 0;
      for (auto& [f, c] : classOf) c = next++;
      std::vector<uint8_t> classes;
      for (unsigned long f : figure) classes.push_back(classOf[f]);
      return classes;
    }
  }
  return {};
}

bool restrictThreadToProcessors(const std::vector<unsigned>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned p : processors) CPU_SET(p, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

unsigned currentProcessor() {
  int cpu = sched_getcpu();
  return cpu < 0 ? 0 : unsigned(cpu);
}

uint64_t threadCpuTime100ns() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
}

}  // namespace platform
