// The cipher's constants and its table, for the archive module's own files and for the tool that
// builds archives, which enciphers with the same table.
#pragma once
#include <stdint.h>

// The constants, each chosen once for this system. They come from SHA-256 of the phrase
// "Kiln archive cipher: Quenlin Entertainment patch archives" followed by "#0", "#1", ...: the
// digests' bytes read as little-endian 32-bit words, taken in turn. N is the largest prime below
// 2^32 (4294967291), so that the generator's period is long; M is the first word that is a
// primitive root modulo N; A and G are the next words taken modulo N that are not 0 (G not the
// generator's fixed point either); H1, H2, R and K are the next words as they are; Q is the next
// word made odd; R1 is the next word modulo 31, plus 1; R2 = 32 - R1. The generator's product is
// formed in 64 bits.
constexpr uint32_t KCIPHER_G = 0x9CF44D84;   // generator seed
constexpr uint32_t KCIPHER_M = 0xB763E9AE;   // generator multiplier
constexpr uint32_t KCIPHER_A = 0xE5D58DF0;   // generator addend
constexpr uint32_t KCIPHER_N = 0xFFFFFFFB;   // generator modulus
constexpr uint32_t KCIPHER_H1 = 0x73F77672;  // the hash's first initial value
constexpr uint32_t KCIPHER_H2 = 0xF395879A;  // the hash's second initial value
constexpr uint32_t KCIPHER_Q = 0x239617FF;   // mixing multiplier
constexpr uint32_t KCIPHER_R = 0xDA095B65;   // mixing addend
constexpr uint32_t KCIPHER_R1 = 20;          // key shift right
constexpr uint32_t KCIPHER_R2 = 12;          // key shift left
constexpr uint32_t KCIPHER_K = 0x71E13590;   // key addend
static_assert(KCIPHER_R1 + KCIPHER_R2 == 32, "the key shifts add up to 32");

constexpr uint32_t KCIPHER_WORDS = 1280;  // five groups of 256

// The table, built (KArchiveBuildCipherTable) and valid until KArchiveShutdown; null before.
const uint32_t *KArchiveCipherTable(void);

// One step of the key update between two words.
inline uint32_t KArchiveNextKey(uint32_t key) {
  return (key >> KCIPHER_R1) | ((~key << KCIPHER_R2) + KCIPHER_K);
}
