// The archive builder: inputs to a layout, a layout to bytes. The layout step decides everything
// the reader looks at (blocks, hash slots, offsets, keys); serialisation only enciphers and
// concatenates, so that a test can change any field in between and get exactly that field.
#include "tools/rxa/RxaWriter.h"

#include <string.h>

#include <map>

#include "kiln/archive/KArchiveCipher.h"
#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaWriterInternal.h"

namespace {

// The bytes one entry takes in either table: a hash entry is 4 + 4 + 2 + 1 + 1 + 4, a block entry
// four times 4. It must follow any change to PutHashEntry or PutBlockEntry, because offsets and
// sizes are computed from it.
constexpr uint32_t kEntrySize = 16;

// Low byte first, so 0x1234 becomes 34 12.
void PutU16(RXABYTES *out, uint16_t value) {
  out->push_back((uint8_t)value);
  out->push_back((uint8_t)(value >> 8));
}

}  // namespace

void RxaPutU32(RXABYTES *out, uint32_t value) {
  // Shifting the bytes out gives little-endian output whatever the byte order of the host.
  for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

// Writes 32 bytes field by field, in the order of the format, so that the struct's padding cannot
// reach the file. The values go out as they are, without any check.
void RxaPutHeader(RXABYTES *out, const ARCHIVEHEADER &h) {
  RxaPutU32(out, h.magic);
  RxaPutU32(out, h.headerSize);
  RxaPutU32(out, h.archiveSize);
  PutU16(out, h.formatVersion);
  PutU16(out, h.sectorShift);
  RxaPutU32(out, h.hashTableOffset);
  RxaPutU32(out, h.blockTableOffset);
  RxaPutU32(out, h.hashEntryCount);
  RxaPutU32(out, h.blockEntryCount);
}

namespace {

void PutHashEntry(RXABYTES *out, const HASHENTRY &e) {
  RxaPutU32(out, e.nameHashA);
  RxaPutU32(out, e.nameHashB);
  PutU16(out, e.variantCode);
  out->push_back(e.variantClass);
  out->push_back(e.unused);
  RxaPutU32(out, e.blockIndex);
}

void PutBlockEntry(RXABYTES *out, const BLOCKENTRY &e) {
  RxaPutU32(out, e.dataOffset);
  RxaPutU32(out, e.storedSize);
  RxaPutU32(out, e.fileSize);
  RxaPutU32(out, e.flags);
}

// An unused slot is all ones: the block index is then KFILE_HASH_EMPTY, and no other field of
// it is read.
HASHENTRY EmptyEntry() {
  HASHENTRY e;
  memset(&e, 0xFF, sizeof e);
  return e;
}

// The hash table's size must pass this, since slots are wrapped with "& (n - 1)": 16 & 15 is 0,
// while 12 & 11 is 8 and would leave slots out of reach. Zero is refused separately because 0 &
// anything is 0 too.
bool IsPowerOfTwo(uint32_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// Four bytes an entry, nothing for a file stored without a table. The table is filled by
// RxaLayoutPlace, so before that step this gives 0.
uint64_t TableBytes(const RXAFILEPART &part) {
  return part.withTable ? (uint64_t)part.sectorTable.size() * 4 : 0;
}

}  // namespace

// A shift of 3 gives 4096. At 22 the result is 2^31, and one more would no longer fit in 32 bits,
// so larger shifts give 0, which callers must not divide by.
uint32_t RxaSectorSize(uint32_t shift) {
  if (shift > 22) return 0;
  return 512u << shift;
}

// count must be a power of two, or the mask does not spread over the whole table. The cipher table
// is built first because the hash function draws on it.
uint32_t RxaHashStart(const std::string &name, uint32_t count) {
  KArchiveBuildCipherTable();
  return KArchiveHashString(name.c_str(), KFILE_HASH_POSITION) & (count - 1);
}

// Enciphers in place, in whole 32-bit words: of 10 bytes, the first 8 change and the last 2 stay
// plain. Each word depends on the words before it, so a block has to be enciphered from its start
// in one call with its starting key.
void RxaEncryptBlock(void *data, uint32_t count, uint32_t key) {
  KArchiveBuildCipherTable();
  const uint32_t *table = KArchiveCipherTable();
  uint8_t *bytes = static_cast<uint8_t *>(data);
  uint32_t s2 = KCIPHER_H2;
  for (uint32_t j = 0; j + 4 <= count; j += 4) {
    s2 += table[KFILE_HASH_STREAM * 256 + (key & 0xFF)];
    uint32_t plain;
    // Copied through memcpy because a sector can start at any byte of the output, aligned or not.
    memcpy(&plain, bytes + j, 4);
    uint32_t cipher = plain ^ (key + s2);
    memcpy(bytes + j, &cipher, 4);
    // The key moves on only after this word has used it; together with s2 below it sets the stream
    // for the next word.
    key = KArchiveNextKey(key);
    // The reader feeds its stream with the word it has just deciphered, so the writer feeds it
    // with the same plain word, not with what it wrote.
    s2 = plain + s2 * KCIPHER_Q + KCIPHER_R;
  }
}

// Folds only a to z, byte by byte, so "Data.txt" equals "DATA.TXT", while letters outside ASCII
// must match exactly. It tells a true duplicate from a mere hash collision in RxaLayoutTables.
bool RxaSameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'a' && ca <= 'z') ca = (char)(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = (char)(cb - 32);
    if (ca != cb) return false;
  }
  return true;
}

// Linear probing: the first empty slot from the name's start position on takes the entry. Returns
// the slot, or -1 when the table is full or its size is no power of two. A name that is there
// already is not noticed; RxaLayoutTables rules duplicates out before it calls this.
int32_t RxaHashInsert(RXALAYOUT *layout, const std::string &name, uint32_t block,
                      uint16_t variantCode, uint8_t variantClass) {
  const uint32_t n = (uint32_t)layout->hash.size();
  if (!IsPowerOfTwo(n)) return -1;
  const uint32_t start = RxaHashStart(name, n);
  for (uint32_t step = 0; step < n; ++step) {
    // Wraps at the end of the table: with 16 slots and a start of 14, the order is 14, 15, 0, 1
    // and so on.
    const uint32_t slot = (start + step) & (n - 1);
    HASHENTRY &e = layout->hash[slot];
    if (e.blockIndex != KFILE_HASH_EMPTY) continue;
    e.nameHashA = KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A);
    e.nameHashB = KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
    e.variantCode = variantCode;
    e.variantClass = variantClass;
    e.unused = 0;
    e.blockIndex = block;
    return (int32_t)slot;
  }
  return -1;
}

int32_t RxaHashFind(const RXALAYOUT &layout, const std::string &name) {
  return RxaHashFindIn(layout.hash, name);
}

// Walks the same slots as RxaHashInsert and compares the two check hashes, as the table does not
// hold the names themselves. The step limit ends the search in a table with no empty slot.
int32_t RxaHashFindIn(const std::vector<HASHENTRY> &hash, const std::string &name) {
  const uint32_t n = (uint32_t)hash.size();
  if (!IsPowerOfTwo(n)) return -1;
  const uint32_t start = RxaHashStart(name, n);
  const uint32_t a = KArchiveHashString(name.c_str(), KFILE_HASH_NAME_A);
  const uint32_t b = KArchiveHashString(name.c_str(), KFILE_HASH_NAME_B);
  for (uint32_t step = 0; step < n; ++step) {
    const uint32_t slot = (start + step) & (n - 1);
    const HASHENTRY &e = hash[slot];
    // An insertion would have used this empty slot, so the name cannot lie further on. A deleted
    // slot does not stop the search, because entries placed behind it while it was in use must
    // stay reachable.
    if (e.blockIndex == KFILE_HASH_EMPTY) return -1;
    // Only an entry with both variant fields zero matches; the same name under another variant is
    // passed over.
    if (e.nameHashA == a && e.nameHashB == b && e.blockIndex != KFILE_HASH_DELETED &&
        e.variantCode == 0 && e.variantClass == 0) {
      return (int32_t)slot;
    }
  }
  return -1;
}

// encrypt and fixKey have three states: negative takes the archive's option, 0 is off and any
// other value is on. RxaLayoutTables resolves them.
RXAFILEPLAN RxaPlanOf(const std::string &name, uint64_t size, uint8_t method, int encrypt,
                      int fixKey) {
  RXAFILEPLAN plan;
  plan.name = name;
  plan.size = size;
  plan.method = method;
  plan.encrypt = encrypt;
  plan.fixKey = fixKey;
  return plan;
}

std::vector<RXAFILEPLAN> RxaPlansWithSignature(std::vector<RXAFILEPLAN> plans,
                                               const RXAOPTIONS &options) {
  // The signature file goes last, and RxaLayoutBuild counts on that to tell it from the inputs.
  // Its zeros for method, encrypt and fixKey are explicit, not -1, so that an archive-wide encrypt
  // option cannot reach it; RxaLayoutSign accepts only a plain file.
  if (!options.signingKey.empty() || options.reserveSignature) {
    plans.push_back(RxaPlanOf(RXA_SIGNATURE_NAME, RXA_SIGNATURE_SIZE, 0, 0, 0));
  }
  return plans;
}

// Makes what is known before any data is stored: the hash table, the blocks with size and flags,
// and a part for each file. Plan i becomes block i and part i. Stored sizes, offsets and keys
// follow in RxaLayoutPlace.
bool RxaLayoutTables(const std::vector<RXAFILEPLAN> &plans, const RXAOPTIONS &options,
                  RXALAYOUT *layout, RXAERROR *error) {
  *layout = RXALAYOUT();
  if (options.sectorShift > RXA_MAX_SECTOR_SHIFT) {
    return RxaFail(error, ERROR_INVALID_PARAMETER,
                "the sector shift is " + std::to_string(options.sectorShift) + ", above " +
                    std::to_string(RXA_MAX_SECTOR_SHIFT));
  }
  const uint64_t count = plans.size();
  uint32_t entries = options.hashEntries;
  if (entries == 0) {
    // Doubles from 16 until at least half the table would be free, which keeps probing short: 20
    // files ask for 40 and get 64. At RXA_MAX_HASH_ENTRIES it stops, and the checks below decide
    // whether the files still fit.
    entries = 16;
    while (entries < 2 * count && entries < RXA_MAX_HASH_ENTRIES) entries *= 2;
  }
  if (!IsPowerOfTwo(entries) || entries > RXA_MAX_HASH_ENTRIES) {
    return RxaFail(error, ERROR_INVALID_PARAMETER,
                "the hash entry count " + std::to_string(entries) +
                    " is not a power of two up to " + std::to_string(RXA_MAX_HASH_ENTRIES));
  }
  // Every file needs a slot of its own. A count equal to the number of files is allowed and gives
  // a full table.
  if (entries < count) {
    return RxaFail(error, ERROR_INVALID_PARAMETER,
                "the hash table has " + std::to_string(entries) + " entries for " +
                    std::to_string(count) + " files");
  }
  KArchiveBuildCipherTable();

  layout->prefix = options.prefix;
  layout->sectorShift = options.sectorShift;
  layout->hash.assign(entries, EmptyEntry());
  layout->blocks.reserve(plans.size());
  layout->files.reserve(plans.size());
  // From both check hashes of a name, joined into 64 bits, to the index of the plan that had them
  // first.
  std::map<uint64_t, size_t> names;
  for (size_t i = 0; i < plans.size(); ++i) {
    const RXAFILEPLAN &input = plans[i];
    if (input.name.empty()) return RxaFail(error, ERROR_INVALID_PARAMETER, "a name is empty");
    // A NUL inside the name would cut it short for the hashes, which take a C string, so two
    // different names could become one.
    if (input.name.size() > RXA_MAX_NAME || memchr(input.name.data(), 0, input.name.size())) {
      return RxaFail(error, ERROR_FILENAME_EXCED_RANGE,
                  "the name \"" + input.name.substr(0, 64) + "...\" is longer than " +
                      std::to_string(RXA_MAX_NAME) + " characters or holds a NUL");
    }
    // Checked before the size is narrowed to the 32 bits of the block entry.
    if (input.size > RXA_OFFSET_LIMIT) {
      return RxaFail(error, ERROR_NOT_SUPPORTED, "\"" + input.name + "\" is too large");
    }
    // A name the reader cannot tell from an earlier one would hide it: the same name in another
    // case (the hashes fold ASCII case), or, rarely, another name with both check hashes equal.
    const uint64_t checks = (uint64_t)KArchiveHashString(input.name.c_str(), KFILE_HASH_NAME_A)
                                << 32 |
                            KArchiveHashString(input.name.c_str(), KFILE_HASH_NAME_B);
    // emplace keeps the earlier entry when the key exists, so seen.first leads to the first plan
    // with these hashes, for the message.
    auto seen = names.emplace(checks, i);
    if (!seen.second) {
      const std::string &earlier = plans[seen.first->second].name;
      if (RxaSameName(earlier, input.name)) {
        return RxaFail(error, ERROR_ALREADY_EXISTS, "the name \"" + input.name + "\" is given twice");
      }
      return RxaFail(error, ERROR_ALREADY_EXISTS,
                  "the names \"" + earlier + "\" and \"" + input.name + "\" have the same hashes");
    }

    const bool encrypt = input.encrypt < 0 ? options.encrypt : input.encrypt != 0;
    const bool fixKey = input.fixKey < 0 ? options.fixKey : input.fixKey != 0;
    BLOCKENTRY block = {};
    block.fileSize = (uint32_t)input.size;
    // The method byte goes into bits 8 to 15 of the flags: a method of 2 sets 0x200. Method 0
    // leaves them clear, and such a file gets no sector table.
    block.flags = KFILE_FLAG_EXISTS | ((uint32_t)input.method << 8);
    if (encrypt) block.flags |= KFILE_FLAG_ENCRYPTED;
    if (fixKey) block.flags |= KFILE_FLAG_FIX_KEY;
    layout->blocks.push_back(block);

    RXAFILEPART part;
    part.name = input.name;
    part.block = (uint32_t)i;
    part.enciphered = encrypt;
    part.withTable = input.method != 0;
    layout->files.push_back(std::move(part));
    // The result needs no check: the table is fresh, its size is a power of two and it has at
    // least as many slots as there are files.
    RxaHashInsert(layout, input.name, (uint32_t)i);
  }
  return true;
}

// Turns one sector into its stored bytes and gives the decoded contents beside them. Without a
// table both are the input unchanged.
void RxaStoreSector(const RXACOMPRESSION &compression, const RXAFILEPART &part, uint8_t method,
                 const uint8_t *data, uint32_t length, RXABYTES *stored, RXABYTES *decoded) {
  if (part.withTable) {
    *stored = RxaEncodeSector(compression, method, data, length, decoded);
  } else {
    stored->assign(data, data + length);
    *decoded = *stored;
  }
}

// Puts the hash table at position and the block table right behind it, then fills the header. With
// position 1000, 16 hash entries and 3 blocks, the block table starts at 1256 and the archive ends
// at 1304. Offsets count from the header, so the prefix is not in them.
bool RxaPlaceTables(RXALAYOUT *layout, uint64_t position, RXAERROR *error) {
  const uint64_t hashBytes = (uint64_t)layout->hash.size() * kEntrySize;
  const uint64_t blockBytes = (uint64_t)layout->blocks.size() * kEntrySize;
  if (position + hashBytes + blockBytes > RXA_OFFSET_LIMIT) {
    return RxaFail(error, ERROR_NOT_SUPPORTED, "the archive would pass 4 GiB");
  }
  ARCHIVEHEADER &h = layout->header;
  h.magic = KFILE_ARCHIVE_MAGIC;
  h.headerSize = RXA_HEADER_SIZE;
  h.formatVersion = 0;
  h.sectorShift = (uint16_t)layout->sectorShift;
  h.hashTableOffset = (uint32_t)position;
  h.blockTableOffset = (uint32_t)(position + hashBytes);
  h.hashEntryCount = (uint32_t)layout->hash.size();
  h.blockEntryCount = (uint32_t)layout->blocks.size();
  h.archiveSize = (uint32_t)(position + hashBytes + blockBytes);
  return true;
}

// Each table is enciphered on its own with its own fixed key, so the two calls cannot be merged.
// The address is taken only after all entries are in, since appending may move the buffer, and an
// empty table has no first byte to point to.
void RxaPutTables(const RXALAYOUT &layout, RXABYTES *out) {
  size_t at = out->size();
  for (const HASHENTRY &e : layout.hash) PutHashEntry(out, e);
  if (out->size() > at) {
    RxaEncryptBlock(&(*out)[at], (uint32_t)(out->size() - at), KArchiveHashTableKey());
  }
  at = out->size();
  for (const BLOCKENTRY &e : layout.blocks) PutBlockEntry(out, e);
  if (out->size() > at) {
    RxaEncryptBlock(&(*out)[at], (uint32_t)(out->size() - at), KArchiveBlockTableKey());
  }
}

// Lays the files end to end behind the header, in the order of layout->files, and the tables after
// them. Sectors and block flags must be final by now, because sizes, offsets and keys all come
// from them; after changing either, run it again.
bool RxaLayoutPlace(RXALAYOUT *layout, RXAERROR *error) {
  KArchiveBuildCipherTable();
  uint64_t position = RXA_HEADER_SIZE;
  for (RXAFILEPART &part : layout->files) {
    if (part.block >= layout->blocks.size()) {
      return RxaFail(error, ERROR_INVALID_PARAMETER,
                  "the file part of \"" + part.name + "\" names a block that does not exist");
    }
    BLOCKENTRY &block = layout->blocks[part.block];
    uint64_t stored = 0;
    if (part.withTable) {
      // The table has one entry more than there are sectors, the last being the end of the data.
      // Offsets count from the table itself: sectors of 100 and 50 bytes give a table of 12 bytes
      // holding 12, 112 and 162. An empty file still has the one entry.
      const uint64_t tableBytes = ((uint64_t)part.sectors.size() + 1) * 4;
      part.sectorTable.assign(part.sectors.size() + 1, 0);
      uint64_t at = tableBytes;
      for (size_t i = 0; i < part.sectors.size(); ++i) {
        // Stops before an offset too large for the limit is narrowed to 32 bits; the check behind
        // the loop then reports it.
        if (at > RXA_OFFSET_LIMIT) break;
        part.sectorTable[i] = (uint32_t)at;
        at += part.sectors[i].size();
      }
      if (at > RXA_OFFSET_LIMIT) {
        return RxaFail(error, ERROR_NOT_SUPPORTED, "\"" + part.name + "\" is too large");
      }
      part.sectorTable.back() = (uint32_t)at;
      stored = at;
    } else {
      for (const RXABYTES &sector : part.sectors) stored += sector.size();
    }
    if (position + stored > RXA_OFFSET_LIMIT) {
      return RxaFail(error, ERROR_NOT_SUPPORTED, "the archive would pass 4 GiB");
    }
    block.dataOffset = (uint32_t)position;
    block.storedSize = (uint32_t)stored;
    position += stored;
    // Comes last because the file's key is computed from the flags, the offset and the size
    // together.
    part.key = KArchiveFileKey(part.name.c_str(), block.flags, block.dataOffset, block.fileSize);
  }
  return RxaPlaceTables(layout, position, error);
}

bool RxaLayoutBuild(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options,
                    RXALAYOUT *layout, RXAERROR *error) {
  std::vector<RXAFILEPLAN> plans;
  // One place more for the signature file that may be added.
  plans.reserve(inputs.size() + 1);
  for (const RXAINPUT &input : inputs) {
    plans.push_back(RxaPlanOf(input.name, input.data.size(), input.method, input.encrypt,
                           input.fixKey));
  }
  plans = RxaPlansWithSignature(std::move(plans), options);
  // This also refuses a sector shift above the maximum, so it has to come before the sector size
  // is used as a divisor.
  if (!RxaLayoutTables(plans, options, layout, error)) return false;
  const uint32_t sectorSize = RxaSectorSize(options.sectorShift);
  static const RXABYTES kSignature(RXA_SIGNATURE_SIZE, 0);
  for (size_t i = 0; i < layout->files.size(); ++i) {
    RXAFILEPART &part = layout->files[i];
    // The part beyond the inputs is the signature file, which starts as zeros.
    const RXABYTES &contents = i < inputs.size() ? inputs[i].data : kSignature;
    const uint8_t *data = contents.data();
    const uint64_t size = contents.size();
    // Rounded up: 10000 bytes in sectors of 4096 make three, the last of them 1808 long.
    part.sectors.reserve((size_t)((size + sectorSize - 1) / sectorSize));
    for (uint64_t at = 0; at < size; at += sectorSize) {
      const uint32_t length = (uint32_t)(size - at < sectorSize ? size - at : sectorSize);
      RXABYTES stored, decoded;
      RxaStoreSector(options.compression, part, plans[i].method, data + at, length, &stored,
                  &decoded);
      part.contents.insert(part.contents.end(), decoded.begin(), decoded.end());
      part.sectors.push_back(std::move(stored));
    }
  }
  return RxaLayoutPlace(layout, error);
}

// Writes the fields as the layout holds them and recomputes none: a changed header or block entry
// goes out as it is. Only the padding, the ciphering and the order are decided here.
bool RxaLayoutSerialise(const RXALAYOUT &layout, RXABYTES *archive, RXAERROR *error) {
  archive->clear();
  // Rounds the prefix up to the header's alignment. With 512, a prefix of 1000 bytes gives 1024,
  // one of 512 stays, and an empty one puts the header at 0.
  uint64_t total = (layout.prefix.size() + RXA_HEADER_ALIGN - 1) / RXA_HEADER_ALIGN * RXA_HEADER_ALIGN;
  total += RXA_HEADER_SIZE;
  for (const RXAFILEPART &part : layout.files) {
    total += TableBytes(part);
    for (const RXABYTES &sector : part.sectors) total += sector.size();
  }
  total += ((uint64_t)layout.hash.size() + layout.blocks.size()) * kEntrySize;
  total += layout.trailing.size();
  // RxaPlaceTables did not count the prefix or the trailing bytes, so a layout that passed there
  // can still be too large here.
  if (total > RXA_OFFSET_LIMIT) return RxaFail(error, ERROR_NOT_SUPPORTED, "the archive would pass 4 GiB");
  KArchiveBuildCipherTable();

  RXABYTES &out = *archive;
  out.reserve((size_t)total);
  out = layout.prefix;
  out.resize((out.size() + RXA_HEADER_ALIGN - 1) / RXA_HEADER_ALIGN * RXA_HEADER_ALIGN, 0);
  RxaPutHeader(&out, layout.header);
  for (const RXAFILEPART &part : layout.files) {
    if (part.withTable) {
      const size_t at = out.size();
      for (uint32_t value : part.sectorTable) RxaPutU32(&out, value);
      // The table uses the key one below the file's, and sector i below uses key + i, so no two
      // neighbouring pieces share a key. The arithmetic is unsigned and wraps, so a key of 0 is no
      // special case.
      if (part.enciphered) RxaEncryptBlock(&out[at], (uint32_t)(out.size() - at), part.key - 1);
    }
    for (size_t i = 0; i < part.sectors.size(); ++i) {
      const RXABYTES &sector = part.sectors[i];
      const size_t at = out.size();
      out.insert(out.end(), sector.begin(), sector.end());
      if (part.enciphered && !sector.empty()) {
        RxaEncryptBlock(&out[at], (uint32_t)sector.size(), part.key + (uint32_t)i);
      }
    }
  }
  RxaPutTables(layout, &out);
  // These bytes lie behind the end that the header's archiveSize gives, so RxaLayoutSign leaves
  // them out of the signature.
  out.insert(out.end(), layout.trailing.begin(), layout.trailing.end());
  return true;
}

// archive must be the serialisation of this same layout, since the place of the signature is
// computed from the layout and not read from the bytes. The signature covers the header up to
// archiveSize, without the prefix.
bool RxaLayoutSign(const RXALAYOUT &layout, const std::string &pem, RXABYTES *archive,
                   RXAERROR *error) {
  if (!archive) return RxaFail(error, ERROR_INVALID_PARAMETER, "no archive to sign");
  const int32_t slot = RxaHashFind(layout, RXA_SIGNATURE_NAME);
  // The entry may be found and still name no block, as the layout can be changed between the
  // steps.
  if (slot < 0 || layout.hash[slot].blockIndex >= layout.blocks.size()) {
    return RxaFail(error, ERROR_FILE_NOT_FOUND, "the archive has no signature file");
  }
  const BLOCKENTRY &block = layout.blocks[layout.hash[slot].blockIndex];
  // The archive's own bytes are found as the serialisation put them: the header at the first
  // multiple of 512 behind the prefix, every data offset counted from it.
  const uint64_t header = (layout.prefix.size() + RXA_HEADER_ALIGN - 1) / RXA_HEADER_ALIGN * RXA_HEADER_ALIGN;
  const uint64_t at = header + block.dataOffset;
  const uint64_t end = header + layout.header.archiveSize;
  // The signature is written straight over the file's bytes, which works only when they are stored
  // uncompressed and unenciphered, in exactly the expected size, behind the header and before the
  // end of the archive.
  if ((block.flags & KFILE_COMPRESS_MASK) || (block.flags & KFILE_FLAG_ENCRYPTED) ||
      block.fileSize != RXA_SIGNATURE_SIZE || block.storedSize != RXA_SIGNATURE_SIZE ||
      block.dataOffset < RXA_HEADER_SIZE || end > archive->size() || at + RXA_SIGNATURE_SIZE > end) {
    return RxaFail(error, ERROR_INVALID_DATA,
                "the signature file is not a plain file of 72 bytes inside the archive");
  }
  // The reader counts the signature file as zeros, whatever it holds, so it is zeroed for the
  // digest, and only then given its contents.
  uint8_t saved[RXA_SIGNATURE_SIZE];
  // Kept so that a failed signing leaves the archive as it was.
  memcpy(saved, archive->data() + at, sizeof saved);
  memset(archive->data() + at, 0, RXA_SIGNATURE_SIZE);
  uint8_t signature[KKEY_SIGNATURE_SIZE];
  KKEYERROR keyError;
  if (!KkeySign(pem, archive->data() + header, (size_t)(end - header), signature, &keyError)) {
    memcpy(archive->data() + at, saved, sizeof saved);
    return RxaFail(error, keyError.code ? keyError.code : ERROR_INVALID_DATA,
                "the signing key " + keyError.text);
  }
  static_assert(RXA_SIGNATURE_SIZE == RXA_SIGNATURE_AT + KKEY_SIGNATURE_SIZE,
                "version, unused, signature");
  // Only the signature itself is filled in; the RXA_SIGNATURE_AT bytes before it keep the zeros
  // written above.
  memcpy(archive->data() + at + RXA_SIGNATURE_AT, signature, sizeof signature);
  return true;
}

// Runs layout, serialisation and, with a signing key, the signature, which must come last because
// it covers the finished bytes. On failure *archive is empty, so a half-made or unsigned archive
// is not handed on. With reserveSignature and no key, the signature file stays all zeros.
bool RxaBuild(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options, RXABYTES *archive,
              RXAERROR *error) {
  archive->clear();
  RXALAYOUT layout;
  if (!RxaLayoutBuild(inputs, options, &layout, error) ||
      !RxaLayoutSerialise(layout, archive, error)) {
    return false;
  }
  if (!options.signingKey.empty() && !RxaLayoutSign(layout, options.signingKey, archive, error)) {
    archive->clear();
    return false;
  }
  return true;
}
