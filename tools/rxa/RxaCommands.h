// The rxa commands, one file each with its own help text; rxa.cpp dispatches to them. Each takes
// the arguments after the command word and returns the exit status (RxaCommon.h).
#pragma once

// rxa build: an archive, or with --stub a patch, of the files given (RxaBuild.cpp).
int Build(int argc, char **argv);

// rxa info: the header's offset and fields and the tables' counts (RxaInfo.cpp).
int Info(int argc, char **argv);

// rxa list: every used hash slot with its block entry (RxaList.cpp).
int List(int argc, char **argv);

// rxa extract: files out of an archive under a directory (RxaExtract.cpp).
int Extract(int argc, char **argv);

// rxa cat: one file of an archive on standard output (RxaCat.cpp).
int Cat(int argc, char **argv);

// rxa expand: one compressed sector decoded as the reader would (RxaExpand.cpp).
int Expand(int argc, char **argv);

// rxa keygen: a signing key pair (RxaKeygen.cpp).
int Keygen(int argc, char **argv);

// rxa verify: an archive's signature checked as the stager checks it (RxaVerify.cpp).
int Verify(int argc, char **argv);

// rxa sign: the signature file a build reserved, filled in place with a key (RxaSign.cpp).
int Sign(int argc, char **argv);

// rxa make-patch: a patch executable from an old and a new game tree (RxaMakePatch.cpp).
int MakePatch(int argc, char **argv);

// rxa show: what a patch will do when the stager runs it, without running it (RxaShow.cpp).
int Show(int argc, char **argv);
