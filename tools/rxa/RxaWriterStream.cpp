// The streaming build (RxaWriterStream.h): the builder's layout of RxaWriter.cpp, filled in file
// by file and sector by sector while the sectors are written out, so that memory holds the
// tables and a sector or two.
#include "tools/rxa/RxaWriterStream.h"

#include "kiln/archive/KArchiveCipher.h"
#include "platform/PlatError.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaFile.h"
#include "tools/rxa/RxaSystem.h"
#include "tools/rxa/RxaWriterInternal.h"

namespace {

// Reads exactly size bytes of fd into buffer; a file that ends early has changed since it was
// measured.
bool ReadExactly(int fd, uint8_t *buffer, size_t size, const std::string &path,
                 RXAERROR *error) {
  // One read may bring fewer bytes than asked for, so the loop goes on until size bytes have
  // arrived. A size of 0 succeeds without touching fd.
  for (size_t done = 0; done < size;) {
    size_t got = 0;
    uint32_t code = 0;
    if (!RxaReadSome(fd, buffer + done, size - done, &got, &code)) {
      return RxaFail(error, code, "the file \"" + path + "\" cannot be read");
    }
    if (got == 0) {
      return RxaFail(error, ERROR_INVALID_DATA,
                  "the file \"" + path + "\" changed while the archive was built");
    }
    done += got;
  }
  return true;
}

// Writes one file's stored bytes at *position (from the header, which is at base), reading its
// contents sector by sector from fd or, for a file read whole, from held.
bool StreamFile(const TOOLOUTFILE &file, uint64_t base, const RXACOMPRESSION &compression,
                uint8_t method, uint32_t sectorSize, int fd, const RXABYTES *held,
                const std::string &path, RXALAYOUT *layout, size_t index, uint64_t *position,
                RXAPROGRESS progress, void *context, size_t filesDone, uint64_t *bytesDone,
                uint64_t bytes, RXAERROR *error) {
  RXAFILEPART &part = layout->files[index];
  BLOCKENTRY &block = layout->blocks[part.block];
  const uint64_t size = block.fileSize;
  // Rounded up in 64 bits, so a size near 4 GiB does not wrap. With 4096-byte sectors, 10000 bytes
  // make 3 sectors, and a table of (3 + 1) * 4 = 16 bytes; an empty file has no sectors, but with
  // a table still takes 4 bytes.
  const uint64_t sectors = (size + sectorSize - 1) / sectorSize;
  const uint64_t tableBytes = part.withTable ? (sectors + 1) * 4 : 0;
  // Checked before the casts below: past this point *position fits the 32-bit block field without
  // loss.
  if (*position + tableBytes > RXA_OFFSET_LIMIT) {
    return RxaFail(error, ERROR_NOT_SUPPORTED, "the archive would pass 4 GiB");
  }
  block.dataOffset = (uint32_t)*position;
  // The key is derived from the data offset as well as the name, flags and size, so the offset has
  // to be set first, and no sector can be enciphered before this line.
  part.key = KArchiveFileKey(part.name.c_str(), block.flags, block.dataOffset, block.fileSize);
  std::vector<uint32_t> table;
  if (part.withTable) table.reserve((size_t)sectors + 1);
  // Sectors start behind the space kept for the table, which is written only after the last of
  // them.
  uint64_t at = tableBytes;  // from the file's data offset
  RXABYTES buffer(size < sectorSize ? (size_t)size : sectorSize), stored, decoded;
  for (uint64_t i = 0; i < sectors; ++i) {
    // Only the last sector can be short: of 10000 bytes in 4096-byte sectors, the third has 10000
    // - 8192 = 1808.
    const uint32_t length =
        (uint32_t)(size - i * sectorSize < sectorSize ? size - i * sectorSize : sectorSize);
    const uint8_t *data = nullptr;
    if (held) {
      data = held->data() + i * sectorSize;
    } else {
      if (!ReadExactly(fd, buffer.data(), length, path, error)) return false;
      data = buffer.data();
    }
    RxaStoreSector(compression, part, method, data, length, &stored, &decoded);
    // Tested on the stored size, which is known only now, and before the offset is narrowed to 32
    // bits for the table.
    if (*position + at + stored.size() > RXA_OFFSET_LIMIT) {
      return RxaFail(error, ERROR_NOT_SUPPORTED, "the archive would pass 4 GiB");
    }
    if (part.withTable) table.push_back((uint32_t)at);
    if (part.enciphered && !stored.empty()) {
      // Works in place on the stored copy, so the source bytes in held stay as they were. The
      // addition wraps modulo 2^32.
      RxaEncryptBlock(stored.data(), (uint32_t)stored.size(), part.key + (uint32_t)i);
    }
    if (!RxaOutputWriteAt(file, base + *position + at, stored.data(), stored.size(), error)) {
      return false;
    }
    at += stored.size();
    *bytesDone += length;
    if (progress) progress(context, filesDone, layout->files.size(), *bytesDone, bytes);
  }
  // The loop has read exactly the measured size; one more byte would mean that the file has grown
  // since then, and the tables are already fixed to the old size. Bytes held in memory need no
  // such test.
  if (!held) {
    uint8_t more;
    size_t got = 0;
    uint32_t code = 0;
    if (!RxaReadSome(fd, &more, 1, &got, &code) || got != 0) {
      return RxaFail(error, ERROR_INVALID_DATA,
                  "the file \"" + path + "\" changed while the archive was built");
    }
  }
  if (part.withTable) {
    // The closing entry is the end of the last sector, so each sector's stored length is the
    // difference of two neighbours. Three sectors stored in 1000, 900 and 500 bytes give 16, 1016,
    // 1916, 2416.
    table.push_back((uint32_t)at);
    RXABYTES tableOut;
    for (uint32_t value : table) RxaPutU32(&tableOut, value);
    if (part.enciphered) {
      RxaEncryptBlock(tableOut.data(), (uint32_t)tableOut.size(), part.key - 1);
    }
    if (!RxaOutputWriteAt(file, base + *position, tableOut.data(), tableOut.size(), error)) {
      return false;
    }
  }
  // Counts the table as well as the sectors, and equals the table's closing entry when there is
  // one.
  block.storedSize = (uint32_t)at;
  *position += at;
  return true;
}

// Builds into the open temporary; on failure the caller removes it.
bool StreamArchive(const TOOLOUTFILE &file, const std::vector<RXASOURCE> &sources,
                   const RXAOPTIONS &options, RXAPROGRESS progress, void *context,
                   RXAERROR *error) {
  // Every file is measured first: the tables and the files' keys need the sizes up front.
  std::vector<RXAFILEPLAN> plans;
  std::vector<RXABYTES> held(sources.size());
  // Marks the sources whose bytes are in memory, whether the caller's or read here. An empty
  // held[i] could not tell this, since a source read whole may itself be empty.
  std::vector<bool> whole(sources.size(), false);
  uint64_t bytes = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    // The caller's buffer is used without a copy, so it has to live until the build ends; path is
    // then used only in messages.
    if (sources[i].contents) {
      whole[i] = true;
      bytes += sources[i].contents->size();
      plans.push_back(RxaPlanOf(sources[i].name, sources[i].contents->size(), sources[i].method,
                                -1, -1));
      continue;
    }
    RXAPATHINFO info;
    uint32_t code = 0;
    if (!RxaPathInfo(sources[i].path, &info, &code)) {
      return RxaFail(error, code, "the file \"" + sources[i].path + "\" cannot be opened");
    }
    if (info.kind == RXA_PATH_DIRECTORY) {
      return RxaFail(error, ERROR_DIRECTORY,
                  "the file \"" + sources[i].path + "\" is a directory, not a file");
    }
    uint64_t size = info.size;
    // Something that is neither a directory nor a regular file is read whole now, and its size
    // taken from the bytes that came. They stay in memory until the file's turn.
    if (info.kind != RXA_PATH_FILE) {
      RXAERROR readError;
      if (!RxaFileRead(sources[i].path, &held[i], &readError)) {
        return RxaFail(error, readError.code,
                    "the file \"" + sources[i].path + "\" " + readError.text);
      }
      whole[i] = true;
      size = held[i].size();
    }
    bytes += size;
    plans.push_back(RxaPlanOf(sources[i].name, size, sources[i].method, -1, -1));
  }
  plans = RxaPlansWithSignature(std::move(plans), options);
  RXALAYOUT layout;
  if (!RxaLayoutTables(plans, options, &layout, error)) return false;

  // Rounds up to the header alignment: a prefix of 700 bytes puts the header at 1024, one of 512
  // at 512, none at 0.
  const uint64_t base = (options.prefix.size() + RXA_HEADER_ALIGN - 1) / RXA_HEADER_ALIGN * RXA_HEADER_ALIGN;
  if (!options.prefix.empty() &&
      !RxaOutputWriteAt(file, 0, options.prefix.data(), options.prefix.size(), error)) {
    return false;
  }
  const uint32_t sectorSize = RxaSectorSize(options.sectorShift);
  static const RXABYTES kSignature(RXA_SIGNATURE_SIZE, 0);
  // Room for the header is skipped here; its fields depend on where the files end, so it is
  // written after them.
  uint64_t position = RXA_HEADER_SIZE, bytesDone = 0;
  for (size_t i = 0; i < layout.files.size(); ++i) {
    // The plans follow the order of sources with the signature file last, so an index past the
    // sources can only be that one.
    const bool signature = i >= sources.size();
    int fd = -1;
    if (!signature && !whole[i]) {
      uint32_t code = 0;
      if (!RxaOpenRead(sources[i].path, &fd, &code)) {
        return RxaFail(error, code, "the file \"" + sources[i].path + "\" cannot be opened");
      }
    }
    // Null means that StreamFile reads from fd, which is open in just that case.
    const RXABYTES *data = signature              ? &kSignature
                           : sources[i].contents ? sources[i].contents
                           : whole[i]            ? &held[i]
                                                 : nullptr;
    const bool ok = StreamFile(file, base, options.compression, plans[i].method, sectorSize, fd,
                               data, signature ? plans[i].name : sources[i].path, &layout, i,
                               &position, signature ? nullptr : progress, context, i, &bytesDone,
                               bytes, error);
    // Closed before ok is looked at, so that a failed file does not leave its descriptor open.
    if (fd >= 0) RxaClose(fd);
    if (!ok) return false;
    // Swapping with an empty temporary gives the memory back at once, where clear() would keep the
    // capacity.
    if (!signature && whole[i]) RXABYTES().swap(held[i]);
    if (progress && !signature) progress(context, i + 1, sources.size(), bytesDone, bytes);
  }
  // Needs the final position, and must come before the header is put into bytes, since it fills in
  // the header's fields. The block entries are complete by now, so the tables can be enciphered.
  if (!RxaPlaceTables(&layout, position, error)) return false;
  RXABYTES tail;
  RxaPutTables(layout, &tail);
  RXABYTES header;
  RxaPutHeader(&header, layout.header);
  if (!RxaOutputWriteAt(file, base + position, tail.data(), tail.size(), error) ||
      !RxaOutputWriteAt(file, base, header.data(), header.size(), error)) {
    return false;
  }
  // Signing comes last because the digest is taken from the output file itself, header and tables
  // included. A later change to any byte in that range, other than the signature file's, would
  // make the signature wrong.
  if (!options.signingKey.empty()) {
    // The signature file was written as zeros, which is how the reader counts it in the digest.
    const BLOCKENTRY &block = layout.blocks.back();
    uint8_t signature[KKEY_SIGNATURE_SIZE];
    KKEYERROR keyError;
    if (!KkeySignFileRange(options.signingKey, file.fd, base, layout.header.archiveSize,
                           base + block.dataOffset, RXA_SIGNATURE_SIZE, signature, &keyError)) {
      // A system error number is preferred, then the key code's own, and ERROR_INVALID_DATA when
      // neither is set.
      const uint32_t code = keyError.errnoValue ? PlatErrorFromErrno(keyError.errnoValue)
                                                : keyError.code ? keyError.code
                                                                : ERROR_INVALID_DATA;
      return RxaFail(error, code, "the signing key " + keyError.text);
    }
    // Block offsets count from the header, hence base. The 8 bytes in front of the signature keep
    // the zeros written earlier, which serve as version 0 and the four unused bytes.
    if (!RxaOutputWriteAt(file, base + block.dataOffset + RXA_SIGNATURE_AT, signature,
                          sizeof signature, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RxaBuildFile(const std::vector<RXASOURCE> &sources, const RXAOPTIONS &options,
                  const std::string &out, bool program, RXAPROGRESS progress, void *context,
                  RXAERROR *error) {
  if (out.empty()) return RxaFail(error, ERROR_INVALID_PARAMETER, "no archive to write");
  TOOLOUTFILE file;
  if (!RxaOutputCreate(out, program, &file, error)) return false;
  // The result is kept rather than returned at once, so that RxaOutputFinish runs after a failure
  // too and learns of it through ok.
  const bool ok = StreamArchive(file, sources, options, progress, context, error);
  return RxaOutputFinish(&file, out, ok, error);
}
