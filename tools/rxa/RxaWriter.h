// rxa's archive builder: lays out an RXA archive in memory from named inputs, and serialises the
// layout into the archive's bytes, enciphering what the reader deciphers. The library only reads
// archives; this is the one writer, used by the `rxa` command and by the tests, which edit a
// layout between the two steps to make damaged archives. docs/archive-format.md has the byte
// tables.
//
// This is a tool, so it uses the standard library. Every function that can fail returns true on
// success and on failure false with *error (may be null) holding a system error number that fits
// and one line naming what is wrong. The cipher table is built on first need
// (KArchiveBuildCipherTable, from the memory manager) and stays until KArchiveShutdown.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kiln/archive/KArchiveFormat.h"
#include "tools/rxa/encode/RxaEncode.h"
#include "tools/rxa/RxaTypes.h"

// One file to store.
struct RXAINPUT {
  std::string name;  // as stored: the name the reader is asked for, backslash separators
  RXABYTES data;     // the contents
  uint8_t method = 0;  // the method byte: 0 stored as it is; 1 implode, 2 multi (or any other
                       // byte, for fixtures) put a sector offset table in front of its sectors
  int encrypt = -1;    // -1: as RXAOPTIONS says; 0 or 1 for this file alone
  int fixKey = -1;     // the same for KFILE_FLAG_FIX_KEY
};

// The reader holds one sector buffer per open archive and both tables whole in memory; bounds
// far above any patch keep those allocations ordinary.
constexpr uint32_t RXA_MAX_SECTOR_SHIFT = 15;       // sectors of at most 16 MiB
constexpr uint32_t RXA_MAX_HASH_ENTRIES = KARCHIVE_MAX_TABLE_ENTRIES;  // the reader's bound
constexpr uint32_t RXA_MAX_NAME = 259;               // the reader's path buffers hold 260 bytes

struct RXAOPTIONS {
  uint32_t sectorShift = 3;  // sector size 512 << shift, 0 to RXA_MAX_SECTOR_SHIFT
  uint32_t hashEntries = 0;  // a power of two at least the file count; 0: the smallest power of
                             // two at least twice the file count, and at least 16
  bool encrypt = false;      // encipher every file
  bool fixKey = false;       // give every file KFILE_FLAG_FIX_KEY
  RXABYTES prefix;           // bytes the archive goes behind, padded to a multiple of 512
  RXACOMPRESSION compression;
  std::string signingKey;    // a 512-bit RSA private key as PEM text: the archive is signed
                             // with it (and holds RXA_SIGNATURE_NAME); empty: not signed
  bool reserveSignature = false;  // without a signing key: the signature file is still made,
                                  // zero-filled, so that `rxa sign` can fill it in place later
};

// The signature file: version 0 (32-bit little endian), 4 bytes that the reader does not look
// at, and the 64-byte signature. It is always stored plain, whatever the other files get, since
// the reader refuses a signature file that is compressed or enciphered. The digest counts its
// bytes as zeros, so a reserved file (all 72 bytes zero) lies where the signed one will, and
// signing it later changes nothing but those bytes.
constexpr char RXA_SIGNATURE_NAME[] = "(signature)";
constexpr uint32_t RXA_SIGNATURE_SIZE = 72;
constexpr uint32_t RXA_SIGNATURE_AT = 8;  // where the signature starts in the file

// One file's stored bytes as they go into the archive, before enciphering.
struct RXAFILEPART {
  std::string name;    // gives the file key (its bare name)
  uint32_t block = 0;  // the block entry that RxaLayoutPlace points at these bytes
  bool enciphered = false;
  bool withTable = false;  // the sector offset table goes in front of the sectors
  uint32_t key = 0;        // the file key: sector i is enciphered with key + i, the table with
                           // key - 1
  std::vector<uint32_t> sectorTable;  // sector count + 1 offsets from the data offset
  std::vector<RXABYTES> sectors;      // each sector's stored bytes, in order
  RXABYTES contents;                  // what the reader gives back: the input, except where a
                                      // lossy method (ADPCM) changed a sector
};

// An archive laid out but not yet in bytes. Every field may be edited before serialisation; what
// RxaLayoutPlace computes is overwritten when it runs again.
struct RXALAYOUT {
  RXABYTES prefix;           // the header goes at the next multiple of 512 behind it
  uint32_t sectorShift = 3;  // what the files were cut with (the header's field may differ)
  ARCHIVEHEADER header = {};
  std::vector<HASHENTRY> hash;     // all of it is enciphered as one run
  std::vector<BLOCKENTRY> blocks;  // the same; data offsets from the header start
  std::vector<RXAFILEPART> files;  // placed behind the header in this order
  RXABYTES trailing;               // bytes behind the archive, outside its archive size
};

// The sector size of shift (512 << shift), 0 when it does not fit in 32 bits.
uint32_t RxaSectorSize(uint32_t shift);

// The hash slot where the reader starts to look for name in a table of count entries (a power
// of two). The cipher table is built first if needed.
uint32_t RxaHashStart(const std::string &name, uint32_t count);

// Enciphers count / 4 words of data in place with key, the exact inverse of
// KArchiveDecryptBlock; bytes past a multiple of 4 stay as they are.
void RxaEncryptBlock(void *data, uint32_t count, uint32_t key);

// Lays inputs out with options: block i is input i (with a signing key or reserveSignature, a
// zeroed plain signature file of RXA_SIGNATURE_SIZE bytes comes last), hash entries are inserted in input order (each
// at the first free slot of its probe), and RxaLayoutPlace fills in offsets, sizes and keys.
// Fails on an empty or too long name, a name given twice (ASCII case does not count), two
// names with the same check hashes, a sector shift or hash entry count out of range, or an
// archive past 4 GiB.
bool RxaLayoutBuild(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options,
                    RXALAYOUT *layout, RXAERROR *error);

// Computes from the files as they stand: each file part's block data offset (from the header
// start) and stored size, its sector offset table (when it has one) and its key; the header's
// magic, size, table offsets and counts, sector shift and archive size. Fails when the archive
// would pass 4 GiB or a file part names a block that does not exist.
bool RxaLayoutPlace(RXALAYOUT *layout, RXAERROR *error);

// The archive's bytes: prefix, zero padding to a multiple of 512, header, the file parts (each
// sector offset table and sector enciphered as its part says), the enciphered hash and block
// tables, and the trailing bytes. Writes every field as the layout holds it, checking nothing
// but the total size (the result must stay below 4 GiB).
bool RxaLayoutSerialise(const RXALAYOUT &layout, RXABYTES *archive, RXAERROR *error);

// Signs *archive, the bytes RxaLayoutSerialise made of layout, with the private key pem as the
// reader checks it: the archive from its header to its archive size, the signature file zeroed,
// then version 0, four zeros and the signature written into that file. ERROR_FILE_NOT_FOUND: no
// signature file; ERROR_INVALID_DATA: not a plain 72-byte file inside the archive, or a key that
// is not a 512-bit RSA private key. On failure *archive is as it was.
bool RxaLayoutSign(const RXALAYOUT &layout, const std::string &pem, RXABYTES *archive,
                   RXAERROR *error);

// RxaLayoutBuild, RxaLayoutSerialise and, with options.signingKey, RxaLayoutSign in one; the
// same inputs give the same bytes (the signature of a given key is deterministic, too).
bool RxaBuild(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options, RXABYTES *archive,
              RXAERROR *error);

// Puts an entry for name (with block, variantCode, variantClass) in the first empty slot of its
// probe, passing over deleted ones as the reader does; returns the slot, or -1 when no slot is
// empty.
int32_t RxaHashInsert(RXALAYOUT *layout, const std::string &name, uint32_t block,
                      uint16_t variantCode = 0, uint8_t variantClass = 0);

// The slot the reader would serve name from (probing as the reader does), or -1.
int32_t RxaHashFind(const RXALAYOUT &layout, const std::string &name);

// The same in a hash table as it is read from an archive (RxaInspect.h).
int32_t RxaHashFindIn(const std::vector<HASHENTRY> &hash, const std::string &name);

// True when a and b are the same name to the reader: equal but for the case of ASCII letters.
bool RxaSameName(const std::string &a, const std::string &b);
