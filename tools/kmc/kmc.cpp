// kmc, the resource compiler: turns the manifest in resources/ into the C++ source of the
// program's resource table (the Linux build), or into an .rc script and its resource files for
// windres (the Windows build), compiling message, dialog and icon sources into their binary
// layouts on the way.
// It runs at build time; see kmc --help.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/kmc/Kmc.h"

namespace {

// Reads the command line, runs one compilation and returns its exit status. The manifest commands
// compile a whole list of resources and can also write a dependency list, while the others turn a
// single source into a single binary. Steps are chained with ||, so the first failure skips the
// rest and its error text goes out through Fail. Compilation finishes in memory before the first
// output is written, so bad input leaves earlier outputs as they were.
const char kUsage[] =
    "usage:\n"
    "  kmc resources MANIFEST OUTPUT.cpp [--depfile FILE]\n"
    "      Compiles every resource that MANIFEST lists into a C++ source defining the\n"
    "      program's resource table. With --depfile, also writes the make-style list of the\n"
    "      files the table was made from.\n"
    "  kmc rc MANIFEST OUTPUT.rc [--depfile FILE]\n"
    "      Compiles every resource that MANIFEST lists into the forms Windows reads (the\n"
    "      dialog as a system dialog template, the icon as icon images with their group) and\n"
    "      writes an .rc script for windres that names one file of bytes per resource,\n"
    "      written beside it as OUTPUT's name without .rc plus .N.bin. The script names them\n"
    "      by the path OUTPUT.rc was given, so give an absolute one when windres runs in\n"
    "      another directory. --depfile as for resources, with OUTPUT.rc as its target.\n"
    "  kmc messages SOURCE OUTPUT.bin\n"
    "      Compiles a message source into the binary message-table layout.\n"
    "  kmc dialog SOURCE OUTPUT.bin\n"
    "      Compiles a dialog source into the binary dialog-template layout.\n"
    "  kmc icon SOURCE OUTPUT.bin\n"
    "      Compiles an icon source into the binary icon-image layout.\n"
    "  kmc --help\n"
    "      Shows this text.\n"
    "\n"
    "Outputs are written whole or not at all. Exit status: 0 done, 1 bad input or a file that\n"
    "cannot be read or written, 2 bad command line.\n";

// Writes to stderr, which keeps stdout for the help that was asked for. The result is the
// process's exit status, so callers return it directly.
int Usage(const char *problem) {
  fprintf(stderr, "kmc: %s\n%s", problem, kUsage);
  return 2;
}

// Leaves out the usage text, because the command line was understood and the input or a file is at
// fault.
int Fail(const std::string &error) {
  fprintf(stderr, "kmc: %s\n", error.c_str());
  return 1;
}

// Only '/' separates, and a path without one comes back whole. The generated files name the
// manifest this way, so "resources/app.txt" appears in them as "app.txt".
std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CompileResources(const std::string &manifest, const std::string &output,
                     const std::string &depfile) {
  std::string text, error;
  std::vector<KMCRESOURCE> resources;
  // The order is fixed: parsing needs the text just read, and loading works on the list that
  // parsing filled.
  if (!KmcFileRead(manifest, &text, &error) ||
      !KmcManifestParse(text, manifest, KmcDirectoryOf(manifest), &resources, &error) ||
      !KmcResourcesLoad(&resources, &error)) {
    return Fail(error);
  }
  // The dependency list goes first: should the table then fail to be written, the build still
  // knows what to watch, and the old table stays whole.
  if (!depfile.empty()) {
    // The manifest is an input as well, so that adding or dropping a resource there rebuilds the
    // table.
    std::vector<std::string> inputs{manifest};
    for (const KMCRESOURCE &resource : resources) inputs.push_back(resource.path);
    if (!KmcFileWriteAtomic(depfile, KmcEmitDepfile(output, inputs), &error)) return Fail(error);
  }
  if (!KmcFileWriteAtomic(output, KmcEmitSource(resources, BaseName(manifest)), &error)) {
    return Fail(error);
  }
  return 0;
}

// Has no separate loading step as CompileResources does, because KmcRcResources reads each source
// file itself.
int CompileRc(const std::string &manifest, const std::string &output,
              const std::string &depfile) {
  std::string text, error, rc;
  std::vector<KMCRESOURCE> resources;
  std::vector<KMCRCRESOURCE> compiled;
  if (!KmcFileRead(manifest, &text, &error) ||
      !KmcManifestParse(text, manifest, KmcDirectoryOf(manifest), &resources, &error) ||
      !KmcRcResources(resources, &compiled, &error)) {
    return Fail(error);
  }
  std::string stem = output;
  // The suffix is matched in lower case only, and any other name is kept whole. "out/app.rc" gives
  // the stem "out/app", and a file named just ".rc" keeps its name rather than leaving an empty
  // stem.
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".rc") == 0) {
    stem.resize(stem.size() - 3);
  }
  std::vector<std::string> files;
  // files[i] belongs to compiled[i], and KmcEmitRc relies on that pairing. Numbers follow the
  // compiled list, not the manifest: an icon with two images takes three files, the images first
  // and then their group.
  for (size_t i = 0; i < compiled.size(); ++i) {
    files.push_back(stem + "." + std::to_string(i + 1) + ".bin");
  }
  // Builds the script's text before anything is written, so a name or path that windres cannot
  // take ends the run with no output touched.
  if (!KmcEmitRc(compiled, files, BaseName(manifest), &rc, &error)) return Fail(error);
  if (!depfile.empty()) {
    // Lists the sources only; the .bin files are products of this run, not inputs to it.
    std::vector<std::string> inputs{manifest};
    for (const KMCRESOURCE &resource : resources) inputs.push_back(resource.path);
    if (!KmcFileWriteAtomic(depfile, KmcEmitDepfile(output, inputs), &error)) return Fail(error);
  }
  // The script goes last: windres is run again when it changes, and by then every file it names
  // holds its new bytes.
  for (size_t i = 0; i < compiled.size(); ++i) {
    const KMCBYTES &bytes = compiled[i].bytes;
    // Copied by iterators, so zero bytes inside a resource are kept.
    if (!KmcFileWriteAtomic(files[i], std::string(bytes.begin(), bytes.end()), &error)) {
      return Fail(error);
    }
  }
  if (!KmcFileWriteAtomic(output, rc, &error)) return Fail(error);
  return 0;
}

// The source path goes to KmcCompile along with the text. All three steps share one error string,
// which holds the message of the step that failed.
int CompileOne(KMCFORM form, const std::string &source, const std::string &output) {
  std::string text, error;
  KMCBYTES bytes;
  if (!KmcFileRead(source, &text, &error) || !KmcCompile(form, text, source, &bytes, &error) ||
      !KmcFileWriteAtomic(output, std::string(bytes.begin(), bytes.end()), &error)) {
    return Fail(error);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is looked for before anything else is checked, so it wins anywhere on the line, even
  // beside a wrong command, and exits with 0.
  for (const std::string &arg : args) {
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");

  if (args[0] == "resources" || args[0] == "rc") {
    std::vector<std::string> positional;
    std::string depfile;
    // Options may stand before, between or after the two paths. If --depfile is repeated, the last
    // one counts.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--depfile") {
        // Checked before the index moves on, since the name is taken from the next argument
        // whatever it looks like.
        if (i + 1 == args.size()) return Usage("--depfile needs a file name");
        depfile = args[++i];
      } else if (args[i].size() > 1 && args[i][0] == '-') {
        // A lone "-" does not come here; it is taken as a path.
        return Usage(("unknown option " + args[i]).c_str());
      } else {
        positional.push_back(args[i]);
      }
    }
    if (positional.size() != 2) return Usage((args[0] + " needs MANIFEST and OUTPUT").c_str());
    return args[0] == "rc" ? CompileRc(positional[0], positional[1], depfile)
                           : CompileResources(positional[0], positional[1], depfile);
  }
  const KMCFORM forms[] = {KMC_FORM_MESSAGES, KMC_FORM_DIALOG, KMC_FORM_ICON};
  for (KMCFORM form : forms) {
    // Command names come from KmcFormWord, so they are not spelled out again here. Raw is left out
    // of the list, so its word ends as an unknown command.
    if (args[0] != KmcFormWord(form)) continue;
    // These commands know no options, so a --depfile with its name only makes the count wrong.
    if (args.size() != 3) return Usage((args[0] + " needs SOURCE and OUTPUT").c_str());
    return CompileOne(form, args[1], args[2]);
  }
  return Usage(("unknown command " + args[0]).c_str());
}
