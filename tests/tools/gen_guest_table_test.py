#!/usr/bin/env python3
"""Checks the guest function table generator's address rules."""
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]

CASES = [
    # (source, accepted)
    ('GUEST_FUNCTION(0x800f3e20, a) {}', True),
    ('GUEST_FUNCTION(0x817EFFFC, a) {}', True),
    ('GUEST_FUNCTION(0x817F0000, a) {}', False),      # inside the host-callback range
    ('GUEST_FUNCTION(0x800f3e22, a) {}', False),      # not 4-aligned
    ('GUEST_FUNCTION(0x7FFFFFFC, a) {}', False),
    ('HOST_CALLBACK(0x817F0000, a) {}', True),
    ('HOST_CALLBACK(0x817FFFFC, a) {}', True),
    ('HOST_CALLBACK(0x81800000, a) {}', False),
    ('HOST_CALLBACK(0x800e5500, a) {}', False),      # host callbacks never take code addresses
    ('HOST_CALLBACK(0x817F0100, a) {}\nGUEST_ALIAS(0x817F0100, a);', False),
    ('GUEST_FUNCTION(0x80001000, a) {}\nGUEST_ALIAS(0x80001000, b);', False),
    ('// GUEST_FUNCTION(0x80001000, a)\nGUEST_FUNCTION(0x80001000, b) {}', True),
]

failures = 0
with tempfile.TemporaryDirectory() as tmp:
    for i, (source, accepted) in enumerate(CASES):
        src = os.path.join(tmp, f'case{i}.cpp')
        with open(src, 'w', encoding='utf-8') as f:
            f.write(source + '\n')
        out = os.path.join(tmp, f'case{i}_table.cpp')
        result = subprocess.run([sys.executable, TOOL, '--symbol', 't', '--output', out, src],
                                capture_output=True, text=True)
        if (result.returncode == 0) != accepted:
            failures += 1
            print(f'case {i}: {source!r}: expected {"accepted" if accepted else "refused"}, '
                  f'exit {result.returncode}: {result.stderr.strip()}')
        elif accepted:
            with open(out, encoding='utf-8') as f:
                text = f.read()
            if '&a}' not in text and '&b}' not in text:
                failures += 1
                print(f'case {i}: {source!r}: no table entry written')
sys.exit(1 if failures else 0)
