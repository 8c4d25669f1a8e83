#include <gtest/gtest.h>

#include "tests/audio/audio_fixture.h"

namespace {

using DspRegisters = AudioTest;

TEST_F(DspRegisters, ResetAnnouncesTheBootRomThroughTheLatch) {
  EXPECT_EQ(reg(0x04), 0x8071);
  EXPECT_EQ(reg(0x04), 0x8071);  // reading the high half never takes the mail
  EXPECT_EQ(reg(0x06), 0xFEED);
  EXPECT_EQ(reg(0x04), 0);
  EXPECT_EQ(reg(0x06), 0);
  EXPECT_EQ(dspMode(), DspMode::BootRom);
  EXPECT_EQ(reg(0x0A), 0x0004);
}

TEST_F(DspRegisters, ReadingTheLowHalfAloneTakesTheMail) {
  EXPECT_EQ(reg(0x06), 0xFEED);
  EXPECT_EQ(reg(0x04), 0);
}

TEST_F(DspRegisters, MailsBecomeVisibleInOrderWhenDue) {
  drainMails();
  queueDspMail(0x11112222, false, 2000);
  queueDspMail(0x33334444, false, 0);
  EXPECT_EQ(reg(0x04), 0);
  advance(1999);
  EXPECT_EQ(reg(0x04), 0);
  advance(1);
  EXPECT_EQ(readMail(), 0x91112222u);
  EXPECT_EQ(readMail(), 0xB3334444u);
  EXPECT_EQ(readMail(), 0u);
}

TEST_F(DspRegisters, TakingAMailWithMoreQueuedRequestsAPoll) {
  drainMails();
  queueDspMail(1, false, 0);
  queueDspMail(2, false, 0);
  pollRequestCounts[kPollDspMailRead] = 0;
  readMail();
  EXPECT_EQ(pollRequestCounts[kPollDspMailRead], 1);
  readMail();
  EXPECT_EQ(pollRequestCounts[kPollDspMailRead], 1);
}

TEST_F(DspRegisters, AdvanceLatchesTheDueMail) {
  drainMails();
  queueDspMail(0xDCD10001, true, 0);
  advanceDsp(guestTimeNow());
  EXPECT_EQ(dspQueuedMailCount(), 0u);
  EXPECT_TRUE(reg(0x0A) & kDspControlDspInterrupt);
}

TEST_F(DspRegisters, ControlWriteRules) {
  struct Case {
    uint16_t pending, written, expected;
  };
  // Pending bits clear by writing 1 and stay by writing 0; 0x0200 and
  // 0x0400 never read back.
  const Case cases[] = {
      {0x00A8, 0x00A8, 0x0000}, {0x00A8, 0x0000, 0x00A8}, {0x0000, 0x0600, 0x0000},
      {0x0000, 0xF152, 0xF152}, {0x0028, 0x0110, 0x0138},
  };
  for (const Case& c : cases) {
    resetDspDevice();
    raiseDspControlBits(c.pending);
    setReg(0x0A, c.written);
    EXPECT_EQ(reg(0x0A), c.expected) << std::hex << c.pending << " " << c.written;
  }
}

TEST_F(DspRegisters, ResetBitResetsTheDspAndIsNotStored) {
  drainMails();
  setReg(0x0A, 0x0005);
  EXPECT_EQ(reg(0x0A), 0x0004);
  EXPECT_EQ(readMail(), 0x8071FEEDu);
}

TEST_F(DspRegisters, HaltReleaseStartsTheInitProgram) {
  drainMails();
  setReg(0x0A, 0x0000);  // halt already clear: nothing
  EXPECT_EQ(dspQueuedMailCount(), 0u);
  for (int round = 0; round < 2; ++round) {
    setReg(0x0A, kDspControlHalt);
    setReg(0x0A, 0x0000);
    EXPECT_EQ(dspMode(), DspMode::InitProgram);
    EXPECT_EQ(readMail(), 0x80544348u);
  }
  mail(0x80F3D001);  // ignored by the init program
  mail(0x12345678);
  EXPECT_EQ(dspQueuedMailCount(), 0u);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(DspRegisters, DspInterruptReachesThePiOnlyWhenEnabled) {
  drainMails();
  queueDspMail(0xDCD10001, true, 0);
  readMail();
  EXPECT_TRUE(reg(0x0A) & kDspControlDspInterrupt);
  EXPECT_EQ(piCause & kPiCauseDsp, 0u);
  setReg(0x0A, kDspControlDspEnable);
  EXPECT_EQ(piCause & kPiCauseDsp, kPiCauseDsp);
  setReg(0x0A, kDspControlDspEnable | kDspControlDspInterrupt);
  EXPECT_EQ(piCause & kPiCauseDsp, 0u);
}

TEST_F(DspRegisters, AramCountWriteCompletesAtOnce) {
  setReg(0x0A, kDspControlAramEnable);
  EXPECT_EQ(piCause & kPiCauseDsp, 0u);
  setReg(0x28, 0x0000);
  EXPECT_FALSE(reg(0x0A) & kDspControlAramInterrupt);
  setReg(0x2A, 0x0400);
  EXPECT_TRUE(reg(0x0A) & kDspControlAramInterrupt);
  EXPECT_EQ(piCause & kPiCauseDsp, kPiCauseDsp);
  EXPECT_EQ(reg(0x2A), 0x0400);
}

TEST_F(DspRegisters, PlainRegistersAndCpuMailbox) {
  setReg(0x20, 0x1234);
  EXPECT_EQ(reg(0x20), 0x1234);
  EXPECT_EQ(reg(0x120), 0x1234);  // the block repeats every 256 bytes
  write16(0xCC005000, 0x8123);
  EXPECT_EQ(reg(0x00), 0x0123);  // the pending bit reads 0
  resetDspDevice();
  EXPECT_EQ(reg(0x20), 0);
}

using SonelProtocol = AudioTest;

TEST_F(SonelProtocol, UploadBootsTheSonelMicrocode) {
  drainMails();
  for (uint32_t m : {0x80F3A001u, 0x0123ABC0u, 0x80F3A002u, 0x1F40u, 0x80F3C002u, 0x0000u, 0x80F3D001u, 0x0010u})
    mail(m);
  EXPECT_EQ(harness::loggedText(), "[dsp] boot ucode mram=0123abc0 len=1f40 iram=0 entry=10 -> Sonel HLE\n");
  EXPECT_EQ(dspMode(), DspMode::SonelHle);
  setReg(0x0A, kDspControlDspEnable);
  advance(999);
  EXPECT_EQ(readMail(), 0u);
  advance(1);
  EXPECT_EQ(readMail(), 0xDCD10000u);
  EXPECT_TRUE(reg(0x0A) & kDspControlDspInterrupt);
  EXPECT_EQ(piCause & kPiCauseDsp, kPiCauseDsp);
}

TEST_F(SonelProtocol, BootRomUnknownMailsAndCommands) {
  drainMails();
  mail(0x12345678);
  EXPECT_EQ(harness::loggedText(), "[dsp] ROM: unhandled mail 12345678\n");
  harness::clearLoggedText();
  mail(0x80F3B002);
  mail(0x12345678);  // argument of an unknown command: swallowed
  EXPECT_EQ(harness::loggedText(), "");
  for (uint32_t m : {0x80F3A001u, 0x00200000u, 0x80F3A002u, 0x40u, 0x80F3C002u, 0x8u, 0x80F3D001u, 0x10u})
    mail(m);
  mail(0xCDD10002);
  harness::clearLoggedText();
  mail(0x80F3D001);
  mail(0x20);  // a boot without upload mails logs the previous upload's values
  EXPECT_EQ(harness::loggedText(), "[dsp] boot ucode mram=00200000 len=40 iram=8 entry=20 -> Sonel HLE\n");
}

TEST_F(SonelProtocol, ControlMails) {
  bootSonel();
  mail(0xCDD10000);
  EXPECT_EQ(readMail(), 0xDCD10001u);
  mail(0xCDD10003);
  EXPECT_EQ(harness::loggedText(), "");
  mail(0xCDD10001);
  mail(0xCDD1FFFF);
  EXPECT_EQ(harness::loggedText(),
            "[dsp] Sonel: new ucode upload requested\n[dsp] Sonel: unhandled mail cdd1ffff\n");
  mail(0xCDD10002);
  EXPECT_EQ(dspMode(), DspMode::BootRom);
  EXPECT_EQ(readMail(), 0x8071FEEDu);
}

TEST_F(SonelProtocol, ListMailsRunTheListAndAnswer) {
  bootSonel();
  // A list of one end command at 0x80100000.
  memWrite16(0x80100000, 14);
  mail(0xBABE0001);
  mail(0x00100000);
  EXPECT_EQ(readMail(), 0u);
  advance(2000);
  EXPECT_EQ(readMail(), 0xDCD10002u);
}

TEST_F(SonelProtocol, SecondBabeMailIsTheListAddress) {
  bootSonel();
  mail(0xBABE0001);
  mail(0xBABE0002);  // taken as the list address: guest 0x3ABE0002 is not memory
  advance(2000);
  EXPECT_EQ(readMail(), 0xDCD10002u);
}

TEST_F(SonelProtocol, BootResetsTheMixer) {
  sonelMixer.bus[4][7] = 99;
  sonelMixer.mainVolume = 3;
  bootSonel();
  EXPECT_EQ(sonelMixer.bus[4][7], 0);
  EXPECT_EQ(sonelMixer.mainVolume, 0x8000);
  EXPECT_EQ(sonelMixer.auxReturnVolume[2], 0x8000);
}

}  // namespace
