// The fuzz targets' seed corpora: writes, under the directory given, one folder per target with
// inputs in the form that target reads, made with rxa's writer and encoders, so that every
// fuzzer starts from inputs that reach deep into its parser rather than from noise.
//
//   fuzz_seeds OUT [KEY.pem]
//
// KEY.pem, by default the build's own private key, signs the signed seeds; a build that carries
// the maker's key has none, and then the signed seeds are left out. Archives: stored, enciphered, with adjusted keys, imploded, each
// multi-method mask, signed, behind a prefix, with a name in their trailing bytes, behind a
// program signed for Windows; for the whole-file target, the same behind a sparse megabyte and
// crafted headers in sparse files. Decoders:
// streams the encoders made, behind the header bytes each target takes its parameters from.
// Scripts and number texts: a few of each kind of line, and for the check pass scripts whose
// lines depend on each other. Exit status 0 when every seed was
// written, 1 otherwise.
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/PeStubImage.h"
#include "tools/kkey/Kkey.h"
#include "tools/rxa/RxaWriter.h"
#include "tools/rxa/encode/RxaAdpcmEncode.h"
#include "tools/rxa/encode/RxaHuffmanEncode.h"
#include "tools/rxa/encode/RxaImplodeEncode.h"

namespace {

std::string g_out;
bool g_failed = false;

void Write(const std::string &target, const std::string &name, const RXABYTES &bytes) {
  std::string dir = g_out + "/" + target;
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name;
  FILE *file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0) {
    fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    g_failed = true;
  }
}

RXABYTES Bytes(const std::string &text) {
  return RXABYTES(text.begin(), text.end());
}

// Text with repeats near and far, the kind that implode and Huffman shrink.
RXABYTES Prose(uint32_t size, uint32_t seed) {
  static const char *const words[] = {"patch ", "archive ", "sector ", "the ", "stager ", "of ",
                                      "Vorgath\r\n", "file ", "and "};
  std::string text;
  uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % 9];
  }
  text.resize(size);
  return Bytes(text);
}

// 16-bit little-endian samples of a slow wave with a little noise, channels interleaved.
RXABYTES Samples(uint32_t frames, uint32_t channels) {
  RXABYTES out;
  uint32_t state = 7;
  int32_t value = 0, slope = 300;
  for (uint32_t i = 0; i < frames; ++i) {
    if (value > 20000 || value < -20000) slope = -slope;
    value += slope;
    for (uint32_t c = 0; c < channels; ++c) {
      state = state * 1103515245u + 12345u;
      int32_t sample = (c ? -value : value) + (int32_t)((state >> 16) % 200) - 100;
      out.push_back((uint8_t)sample);
      out.push_back((uint8_t)((uint32_t)sample >> 8));
    }
  }
  return out;
}

RXAINPUT File(const std::string &name, const RXABYTES &data, uint8_t method = 0, int encrypt = -1,
              int fixKey = -1) {
  RXAINPUT input;
  input.name = name;
  input.data = data;
  input.method = method;
  input.encrypt = encrypt;
  input.fixKey = fixKey;
  return input;
}

std::vector<RXAINPUT> PatchFiles(uint8_t method) {
  return {
      File("stager.lst", Bytes("Extract readme.txt\r\nDelete old.txt\r\nExecute game.exe\r\n"), method),
      File("readme.txt", Prose(3000, 1), method),
      File("data\\notes.txt", Prose(700, 2), method),
  };
}

bool Archive(const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options, RXABYTES *bytes,
             const RXABYTES &trailing = {}) {
  RXALAYOUT layout;
  RXAERROR error;
  bool ok = RxaLayoutBuild(inputs, options, &layout, &error);
  if (ok) {
    layout.trailing = trailing;
    ok = RxaLayoutSerialise(layout, bytes, &error);
  }
  if (ok && !options.signingKey.empty()) ok = RxaLayoutSign(layout, options.signingKey, bytes, &error);
  if (!ok) {
    fprintf(stderr, "fuzz_seeds: an archive failed: %s\n", error.text.c_str());
    g_failed = true;
  }
  return ok;
}

void ArchiveSeed(const std::string &target, const std::string &name, const std::vector<RXAINPUT> &inputs,
                 const RXAOPTIONS &options, const RXABYTES &trailing = {}) {
  RXABYTES bytes;
  if (Archive(inputs, options, &bytes, trailing)) Write(target, name, bytes);
}

void ArchiveSeeds(const std::string &pem) {
  const std::string t = "ArchiveFuzz";
  RXAOPTIONS plain;
  plain.sectorShift = 0;
  ArchiveSeed(t, "stored", PatchFiles(0), plain);

  RXAOPTIONS enciphered;
  enciphered.encrypt = true;
  enciphered.fixKey = true;
  enciphered.sectorShift = 1;
  ArchiveSeed(t, "enciphered-fixed-key", PatchFiles(0), enciphered);
  enciphered.fixKey = false;
  ArchiveSeed(t, "enciphered-imploded", PatchFiles(1), enciphered);

  for (uint32_t literals = 0; literals < 2; ++literals) {
    RXAOPTIONS imploded;
    imploded.sectorShift = 0;
    imploded.compression.implodeLiterals = literals;
    imploded.compression.implodeDictionary = 4 + 2 * literals;
    ArchiveSeed(t, "imploded-" + std::to_string(literals), PatchFiles(1), imploded);
  }

  struct MASK {
    uint8_t mask;
    const char *name;
  } masks[] = {{0x01, "huffman"}, {0x08, "implode"}, {0x09, "huffman-implode"},
               {0x40, "adpcm1"},  {0x80, "adpcm2"},  {0x41, "adpcm1-huffman"},
               {0x89, "adpcm2-huffman-implode"}};
  for (const MASK &m : masks) {
    RXAOPTIONS multi;
    multi.sectorShift = 0;
    multi.compression.multiMask = m.mask;
    multi.compression.huffmanTable = m.mask == 0x01 ? 0 : 3;
    std::vector<RXAINPUT> inputs = PatchFiles(2);
    inputs.push_back(File("sound.wav", Samples(1500, (m.mask & 0x80) ? 2 : 1), 2));
    ArchiveSeed(t, std::string("multi-") + m.name, inputs, multi);
  }

  // A file with a method byte but no bytes: its table is the one value 4.
  RXAOPTIONS empty;
  ArchiveSeed(t, "empty-compressed", {File("game.exe", {}, 2), File("stager.lst", Bytes("\r\n"), 1)}, empty);

  RXAOPTIONS prefixed;
  prefixed.prefix = Bytes(std::string(700, 'P'));
  prefixed.encrypt = true;
  prefixed.fixKey = true;
  ArchiveSeed(t, "behind-prefix", PatchFiles(2), prefixed);

  // The name the target probes from the tail: the text after the last NUL of the 24 trailing bytes.
  RXABYTES trailing(24, 0);
  const std::string tail = "tail\\x.bin";
  std::copy(tail.begin(), tail.end(), trailing.end() - tail.size());
  ArchiveSeed(t, "tail-name", {File(tail, Prose(2000, 3), 1), File("stager.lst", Bytes("Extract x\r\n"))},
              plain, trailing);

  if (!pem.empty()) {
    RXAOPTIONS signedOptions;
    signedOptions.signingKey = pem;
    signedOptions.compression.multiMask = 0x09;
    ArchiveSeed(t, "signed", PatchFiles(2), signedOptions);
  }

  // Behind a Windows program signed for Windows: its certificate table follows the archive, at
  // the next multiple of 8, as the header search reads it from the program's headers.
  RXAOPTIONS program;
  program.prefix = Bytes(pe_stub::PeStub({}, {}));
  RXABYTES patch;
  if (Archive(PatchFiles(1), program, &patch)) {
    Write(t, "behind-signed-program",
          Bytes(pe_stub::Signed(std::string(patch.begin(), patch.end()), 64)));
  }
}

// The archives of the signature check, written for PatchFileFuzz too: a shape byte of 0 takes
// the file as it is, 0x20 | e puts it at the end of a file of 2^e bytes.
void PatchSeed(const std::string &target, const std::string &name, const RXABYTES &bytes) {
  Write(target, name, bytes);
  RXABYTES whole = {0};
  whole.insert(whole.end(), bytes.begin(), bytes.end());
  Write("PatchFileFuzz", name, whole);
  whole[0] = 0x20 | 20;
  Write("PatchFileFuzz", name + "-behind-a-megabyte", whole);
}

void PatchArchiveSeed(const std::string &target, const std::string &name,
                      const std::vector<RXAINPUT> &inputs, const RXAOPTIONS &options) {
  RXABYTES bytes;
  if (Archive(inputs, options, &bytes)) PatchSeed(target, name, bytes);
}

// Headers alone in a sparse file of 2^e bytes: tables at the bound and past it, counts near
// 2^32, and the largest sectors.
void HeaderSeeds() {
  struct {
    const char *name;
    uint32_t e;
    uint16_t shift;
    uint32_t hashCount, blockCount;
  } headers[] = {
      {"tables-at-the-bound", 27, 21, 1u << 22, 1u << 21},
      {"a-table-past-the-bound", 27, 3, 1u << 23, 1},
      {"counts-near-2^32", 16, 15, 0x80000000u, 0xFFFFFFFFu},
      {"sectors-of-1-GiB", 16, 21, 16, 16},
  };
  for (const auto &h : headers) {
    const uint32_t archiveSize = 1u << h.e;
    const uint32_t fields[] = {KFILE_ARCHIVE_MAGIC, 32, archiveSize, (uint32_t)h.shift << 16, 32,
                               32 + h.hashCount * 16, h.hashCount, h.blockCount};
    RXABYTES bytes = {(uint8_t)h.e};
    for (uint32_t field : fields) {
      for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(field >> (8 * i)));
    }
    Write("PatchFileFuzz", h.name, bytes);
  }
}

void AuthSeeds(const std::string &pem) {
  const std::string t = "AuthFuzz";
  HeaderSeeds();
  RXAOPTIONS unsigned_;
  PatchArchiveSeed(t, "unsigned", PatchFiles(0), unsigned_);
  if (pem.empty()) return;
  RXAOPTIONS options;
  options.signingKey = pem;
  PatchArchiveSeed(t, "signed-stored", PatchFiles(0), options);
  options.encrypt = true;
  options.compression.multiMask = 0x01;
  PatchArchiveSeed(t, "signed-enciphered-huffman", PatchFiles(2), options);
  options.prefix = Bytes(std::string(1000, 'S'));
  PatchArchiveSeed(t, "signed-behind-prefix", PatchFiles(1), options);

  // A signature of version 1: the version word counts as zeros in the digest.
  RXALAYOUT layout;
  RXAERROR error;
  RXABYTES bytes;
  RXAOPTIONS plainSigned;
  plainSigned.signingKey = pem;
  if (RxaLayoutBuild(PatchFiles(0), plainSigned, &layout, &error) &&
      RxaLayoutSerialise(layout, &bytes, &error) && RxaLayoutSign(layout, pem, &bytes, &error)) {
    int32_t slot = RxaHashFind(layout, RXA_SIGNATURE_NAME);
    if (slot >= 0) {
      const BLOCKENTRY &block = layout.blocks[layout.hash[slot].blockIndex];
      bytes[block.dataOffset] = 1;
      PatchSeed(t, "signed-version-1", bytes);
    }
  }
}

RXABYTES WithHeader(uint32_t capacity, const std::vector<uint8_t> &extra, const RXABYTES &stream) {
  RXABYTES out = {(uint8_t)capacity, (uint8_t)(capacity >> 8), (uint8_t)(capacity >> 16)};
  out.insert(out.end(), extra.begin(), extra.end());
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

void DecoderSeeds() {
  RXABYTES prose = Prose(4096, 4);
  RXABYTES mono = Samples(2048, 1), stereo = Samples(1024, 2);

  for (uint32_t selector : {0u, 1u, 4u, 8u}) {
    std::vector<uint8_t> coded;
    if (RxaEncodeHuffman(prose.data(), (uint32_t)prose.size(), selector, &coded)) {
      Write("HuffmanFuzz", "table-" + std::to_string(selector),
            WithHeader((uint32_t)prose.size(), {(uint8_t)selector}, coded));
    }
  }
  for (uint32_t channels : {1u, 2u}) {
    const RXABYTES &samples = channels == 1 ? mono : stereo;
    for (uint32_t shift : {0u, 5u, 12u}) {
      std::vector<uint8_t> coded, predicted;
      if (RxaEncodeAdpcm(samples.data(), (uint32_t)samples.size(), channels, shift, &coded, &predicted)) {
        uint8_t mode = (uint8_t)((channels - 1) | (shift << 1));
        Write("AdpcmFuzz", "channels-" + std::to_string(channels) + "-shift-" + std::to_string(shift),
              WithHeader((uint32_t)samples.size(), {mode}, coded));
      }
    }
  }
  for (uint32_t literals : {0u, 1u}) {
    for (uint32_t dictionary : {4u, 5u, 6u}) {
      std::vector<uint8_t> coded;
      if (RxaEncodeImplode(prose.data(), (uint32_t)prose.size(), literals, dictionary, &coded)) {
        uint8_t mode = (uint8_t)(literals | ((dictionary - 4) << 1));
        Write("ImplodeFuzz", "literals-" + std::to_string(literals) + "-dictionary-" + std::to_string(dictionary),
              WithHeader((uint32_t)prose.size(), {mode, (uint8_t)(literals ? 200 : 3)}, coded));
      }
    }
  }

  // Multi-method blocks of every mask the writer makes, each with the capacity it expands to.
  for (uint8_t mask : {0x01, 0x08, 0x09, 0x40, 0x80, 0x41, 0x49, 0x89}) {
    RXACOMPRESSION compression;
    compression.multiMask = mask;
    compression.huffmanTable = mask & 0x08 ? 2 : 0;
    const RXABYTES &data = (mask & 0x80) ? stereo : (mask & 0x40) ? mono : prose;
    RXABYTES decoded;
    RXABYTES block = RxaEncodeSector(compression, 2, data.data(), (uint32_t)data.size(), &decoded);
    char name[32];
    snprintf(name, sizeof name, "mask-%02x", mask);
    Write("ExpandFuzz", name, WithHeader((uint32_t)data.size(), {}, block));
  }
}

void ScriptSeeds() {
  const char *const scripts[][2] = {
      {"patch", "Extract readme.txt\r\nExtract sound.wav\r\nDelete old.txt\r\nExecute game.exe\r\n"},
      {"cases-and-blanks", "\r\n  eXtract\tGAME.EXE\n\n\x1a" "DELETE readme.txt extra words\rexecute tool.exe"},
      {"subdirectory", "Extract data\\notes.txt\nExtract data/notes.txt\nExecute data\\tool.exe\n"},
      {"refused", "Extract ..\\patch.rxa\nDelete \\etc\\passwd\nExecute C:game.exe\nDelete a/../../x\n"},
      {"unknown", "Copy readme.txt\nExtract missing.txt\n"},
      {"dots", "Execute ./game.exe\nDelete .\\...\\x\nExtract ...\n"},
      {"directories", "MakeDir data\\maps\\new\nExtract data\\notes.txt\nremovedir DATA\\maps\\new\n"
                      "RemoveDir data\nMakeDir ..\\x\n"},
  };
  for (const auto &script : scripts) {
    Write("ScriptFuzz", script[0], Bytes(script[1]));
    Write("ScriptCheckFuzz", script[0], Bytes(script[1]));
  }
  // The check pass's own: a file where a directory is asked for, a name Delete removes before
  // Extract writes it, a directory made and filled, and a failure behind warnings.
  const char *const checks[][2] = {
      {"file-in-the-way", "MakeDir maps\\new\nExtract readme.txt\n"},
      {"delete-then-extract", "Delete game.exe\nExtract game.exe\nRemoveDir empty\n"},
      {"made-and-filled", "MakeDir data\\maps\nExtract data\\maps\\one.map\nExtract data\\notes.txt\n"},
      {"warnings-then-failure", "Delete missing.txt\nRemoveDir data\nExtract nowhere\\x.txt\nExtract nothing.txt\n"},
  };
  for (const auto &script : checks) Write("ScriptCheckFuzz", script[0], Bytes(script[1]));
  // A long argument, which the join with the installation directory cuts to the path buffer.
  std::string dots;
  while (dots.size() < 250) dots += "./";
  Write("ScriptFuzz", "long-argument", Bytes("Execute " + dots + "...\nDelete " + dots + "readme.txt\n"));
}

void NumberSeeds() {
  const char *const texts[] = {"42", "  -17", "0x1F", "0XfF", "037777777777", "4294967296",
                               "-0x80000000", "+0", "0x", "\t\n\v\f\r 9z", "99999999999999999999"};
  int i = 0;
  for (const char *text : texts) Write("RegNumberFuzz", "number-" + std::to_string(i++), Bytes(text));
}

// Windows stubs: one key resource, two languages of it, and one with the name alone.
void PeSeeds() {
  const KKEYBYTES blob(KKEY_BLOB_SIZE, 0x5A), other(KKEY_BLOB_SIZE, 0xA5);
  const std::string seeds[] = {pe_stub::PeStub({blob}, other), pe_stub::PeStub({blob, other}, {}),
                               pe_stub::PeStub({}, blob)};
  int i = 0;
  for (const std::string &seed : seeds) Write("PeResourceFuzz", "stub-" + std::to_string(i++), Bytes(seed));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: fuzz_seeds OUT [KEY.pem]\n");
    return 2;
  }
  g_out = argv[1];
  const char *key = argc == 3 ? argv[2] : KILN_BUILD_KEY_PEM;
  std::string pem;
  if (key[0]) {
    KKEYERROR error;
    if (!KkeyFileRead(key, &pem, &error)) {
      fprintf(stderr, "fuzz_seeds: %s: %s\n", key, error.text.c_str());
      return 1;
    }
  }
  ArchiveSeeds(pem);
  AuthSeeds(pem);
  DecoderSeeds();
  ScriptSeeds();
  NumberSeeds();
  PeSeeds();
  return g_failed ? 1 : 0;
}
