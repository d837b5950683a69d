// The RXA archive format: its records, flags and the cipher's public operations.
//
// An archive is a file, or the end of a larger file, holding many files under hashed names. All
// fields are little-endian; every offset is counted from the first byte of the archive header.
// Layout (docs/archive-format.md has the tables): a 32-byte ARCHIVEHEADER at a multiple of 512,
// the files' stored bytes, the hash table and the block table, both enciphered, the block table
// ending at the archive's end.
#pragma once
#include <stdint.h>

constexpr uint32_t KFILE_ARCHIVE_MAGIC = 0x1A415852;  // "RXA" followed by 0x1A

struct ARCHIVEHEADER {
  uint32_t magic;
  uint32_t headerSize;       // at least 32
  uint32_t archiveSize;      // from the header's first byte to the archive's end
  uint16_t formatVersion;    // 0; not examined
  uint16_t sectorShift;      // sector size = 512 << (low byte)
  uint32_t hashTableOffset;  // from the header start
  uint32_t blockTableOffset;
  uint32_t hashEntryCount;   // a power of two
  uint32_t blockEntryCount;
};
static_assert(sizeof(ARCHIVEHEADER) == 32, "ARCHIVEHEADER is 32 bytes");

// The most entries either table may hold: 64 MiB of table, where real archives hold a few
// thousand entries.
constexpr uint32_t KARCHIVE_MAX_TABLE_ENTRIES = 1u << 22;

struct HASHENTRY {
  uint32_t nameHashA;
  uint32_t nameHashB;
  uint16_t variantCode;   // 0: neutral, the only kind the reader serves
  uint8_t variantClass;   // 0: neutral
  uint8_t unused;
  uint32_t blockIndex;    // or KFILE_HASH_EMPTY / KFILE_HASH_DELETED
};
static_assert(sizeof(HASHENTRY) == 16, "HASHENTRY is 16 bytes");

constexpr uint32_t KFILE_HASH_EMPTY = 0xFFFFFFFF;    // never used: ends every probe
constexpr uint32_t KFILE_HASH_DELETED = 0xFFFFFFFE;  // holds no file, but a probe goes on

struct BLOCKENTRY {
  uint32_t dataOffset;  // of the stored bytes; 0 stays 0 when the reader makes offsets absolute
  uint32_t storedSize;  // written by the archive builder; not read
  uint32_t fileSize;    // the contents' size, after decompression
  uint32_t flags;
};
static_assert(sizeof(BLOCKENTRY) == 16, "BLOCKENTRY is 16 bytes");

constexpr uint32_t KFILE_FLAG_EXISTS = 0x80000000;
constexpr uint32_t KFILE_COMPRESS_MASK = 0x0000FF00;
constexpr uint32_t KFILE_COMPRESS_IMPLODE = 0x00000100;
constexpr uint32_t KFILE_COMPRESS_MULTI = 0x00000200;
constexpr uint32_t KFILE_FLAG_ENCRYPTED = 0x00010000;
constexpr uint32_t KFILE_FLAG_FIX_KEY = 0x00020000;

// Whether the header's tables can be loaded: each of at most KARCHIVE_MAX_TABLE_ENTRIES entries
// and lying whole inside the archive (offset plus size at most archiveSize). A header that
// claims more describes no archive: the header search passes it over as one whose size does
// not fit, before a byte is allocated for its tables, and goes on.
bool KArchiveTablesFit(const ARCHIVEHEADER &header);

// The five groups of the cipher table.
constexpr uint32_t KFILE_HASH_POSITION = 0;  // a name's starting slot
constexpr uint32_t KFILE_HASH_NAME_A = 1;    // first check hash in a hash entry
constexpr uint32_t KFILE_HASH_NAME_B = 2;    // second check hash
constexpr uint32_t KFILE_HASH_KEY = 3;       // a name's cipher key
constexpr uint32_t KFILE_HASH_STREAM = 4;    // the block cipher's key stream

// Builds the cipher table if it does not exist yet (5120 bytes from the memory manager, tag
// "KFile"). Takes the module lock.
void KArchiveBuildCipherTable(void);

// The hash of text with one group of the cipher table, ASCII letters folded to upper case; a null
// text gives the hash's first initial value. The table must exist (KArchiveBuildCipherTable).
uint32_t KArchiveHashString(const char *text, uint32_t group);

// Deciphers count / 4 words of data in place with key; bytes past a multiple of 4 are untouched.
// The table must exist.
void KArchiveDecryptBlock(void *data, uint32_t count, uint32_t key);

// The key of a file opened by name: the hash of its bare name (after the last ':' and then the
// last '\'), adjusted for KFILE_FLAG_FIX_KEY by the data offset from the header start and the file
// size. The table must exist.
uint32_t KArchiveFileKey(const char *name, uint32_t flags, uint32_t dataOffset, uint32_t fileSize);

// The keys of the two tables.
uint32_t KArchiveHashTableKey(void);
uint32_t KArchiveBlockTableKey(void);
