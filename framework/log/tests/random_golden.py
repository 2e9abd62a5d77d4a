#!/usr/bin/env python3
"""Independent model of the lagged XOR generator: prints the golden values used by velRandom_test."""
import sys

M = 0xFFFFFFFF


def create(seed):
    x = seed
    w = [0] * 521
    for k in range(17):
        x = (x * 214013 + 2531011) & M
        x2 = (x * 214013 + 2531011) & M
        x3 = (x2 * 214013 + 2531011) & M
        w[k] = (((x2 >> 20) & 0x7FF) << 10) | ((x3 >> 21) & 0x3FF)
        x = x3
    w[16] = ((w[0] >> 9) ^ w[15]) | ((w[16] << 23) & M)
    for k in range(17, 521):
        w[k] = (((w[k - 17] << 23) & M) | (w[k - 16] >> 9)) ^ w[k - 1]
    state, c = [0] * 521, 0
    for i in range(521):
        state[i] = w[c]
        for _ in range(16):
            w[c] ^= w[(c + 489) % 521]
            c = (c + 1) % 521
    return state


def draws(seed, n):
    s, out = create(seed), []
    for i in range(n + 1):  # the first draw is discarded at creation
        r = i % 521
        out.append(s[r])
        s[r] ^= s[(r + 489) % 521]
    return out[1:]


for seed in map(int, sys.argv[1:] or ["1", "20240601"]):
    print(seed, ", ".join("0x%08X" % v for v in draws(seed, 16)))
