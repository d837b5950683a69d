// The stager program in front of a patch, as rxa sees it: the public key built into it, with
// which the player's run checks the patch, and whether it can stand in front of a patch at all.
// Beside RxaPeResource.h, which reads a Windows program's resources for it.
#pragma once
#include <string>

#include "tools/rxa/RxaTypes.h"

// The public-key blob built into the stager program whose bytes are stub: the key resource
// (type KKEY_RESOURCE_TYPE, name KKEY_RESOURCE_NAME). A Windows program (RxaPeIsImage) has it
// as a real resource: the data that its resource directory gives for that type and name
// (RxaPeResource.h), which must pass KkeyBlobCheck. The Linux program has it as the resource
// compiler put it into its read-only data, in a table that is only addresses the loader fixes
// up, so there the blob is found by its own form instead: the one run of bytes that starts
// with a public-key blob's header and passes KkeyBlobCheck, in a program that carries the
// resource's name. Fails with ERROR_RESOURCE_NAME_NOT_FOUND when the program carries no key,
// and with ERROR_INVALID_DATA when it carries two different ones, when a Windows program's key
// resource is no key blob or when its headers or resource directory are damaged (the text
// says which).
bool RxaStubKey(const RXABYTES &stub, std::string *blob, RXAERROR *error);

// The key built into the stub in front of the archive in the file at path (native), which the
// library has opened, into *blob (RxaStubKey); left empty when the archive has nothing in front
// of it or what is there carries no key. False, with *error, when the stub's key cannot be
// read: a damaged Windows program, two keys, a key resource that is no key, a failed read.
bool RxaPatchStubKey(const std::string &path, std::string *blob, RXAERROR *error);

// Why stub cannot be the program in front of a patch although it is a stager, or "" when it
// can: a Windows program that carries a certificate table already (a signed stub), which
// signing the patch would not cover and the archive behind it would break.
std::string RxaSignedStubProblem(const RXABYTES &stub);

// Why stub cannot be the program in front of a patch because it carries an archive already (it
// is a patch itself: the reader's header search finds an archive in it), or "" when it does
// not. A patch behind such a stub carries a dead archive that only wastes the player's download,
// and what was meant as the stager is most likely last release's patch.
std::string RxaStubArchiveProblem(const RXABYTES &stub);
