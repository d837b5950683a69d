#!/bin/sh
# The Windows stager as the stub of patches made on the build machine: the host rxa reads the
# key of stager.exe from its resource directory (a build signed with the build's key passes
# without a word, one signed with another key is refused), and a patch is stager.exe, zero
# padding to the next multiple of 512 and the archive, byte for byte, for build --stub and
# make-patch alike.
#
#   StagerStub.sh HOST_RXA STAGER_EXE KEY_PEM WORK
#
# KEY_PEM is the build's private key; a build with the maker's public key has none, and the
# check is skipped (exit 77).
set -eu
rxa=$1
stager=$2
pem=$3
work=$4

fail() {
  echo "StagerStub: $*" >&2
  exit 1
}
if [ -z "$pem" ]; then
  echo "StagerStub: the build carries the maker's public key, so no patch can be signed here"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/old" "$work/new"
cd "$work"
printf 'Extract readme.txt\r\nExtract Data\\big.txt\r\n' > stager.lst
printf 'the new readme\n' > readme.txt
seq 1 20000 > big.txt
set -- stager.lst readme.txt 'big.txt=Data\big.txt'

# The stub, then zeros up to the archive at the next multiple of 512: what the file at $1 must
# begin with.
size=$(wc -c < "$stager")
offset=$(( (size + 511) / 512 * 512 ))
front_is_stub() {
  head -c "$size" "$1" | cmp -s - "$stager" || fail "$1 does not begin with stager.exe"
  nonzero=$(tail -c +"$((size + 1))" "$1" | head -c "$((offset - size))" | tr -d '\000' | wc -c)
  [ "$nonzero" -eq 0 ] ||
    fail "$1 has other bytes than zeros between stager.exe and the archive"
  "$rxa" info "$1" | grep -qx "header offset *$offset" ||
    fail "the archive of $1 is not at offset $offset"
}

"$rxa" build -o patch.exe --stub "$stager" --sign "$pem" "$@" 2> build.err ||
  fail "build --stub failed: $(cat build.err)"
[ ! -s build.err ] || fail "build --stub said: $(cat build.err)"
"$rxa" build -o plain.rxa --sign "$pem" "$@" || fail "the plain build failed"
front_is_stub patch.exe
tail -c +"$((offset + 1))" patch.exe | cmp -s - plain.rxa ||
  fail "the archive behind stager.exe is not the archive that build writes alone"
"$rxa" show patch.exe > show.out || fail "show does not pass the patch: $(cat show.out)"
verified="verdict   KARCHIVE_AUTH_VERIFIED, against the key built into the stub"
[ "$(head -n 1 show.out)" = "$verified" ] ||
  fail "show does not verify with the key of stager.exe: $(head -n 1 show.out)"

# Another key is not the one stager.exe carries.
"$rxa" keygen -o other >/dev/null || fail "rxa made no key pair"
if "$rxa" build -o other.exe --stub "$stager" --sign other.pem "$@" 2> other.err; then
  fail "build --stub took a key that stager.exe does not carry"
fi
grep -q "is not the key built into the stub" other.err ||
  fail "build --stub refused another key with: $(cat other.err)"

# make-patch puts the same stub in front of its own archive.
printf 'old\n' > old/readme.txt
cp readme.txt new/readme.txt
"$rxa" make-patch --old old --new new --stub "$stager" --sign "$pem" -o made.exe >/dev/null ||
  fail "make-patch --stub failed"
front_is_stub made.exe
[ "$("$rxa" show made.exe | head -n 1)" = "$verified" ] ||
  fail "show does not verify the patch of make-patch with the key of stager.exe"
echo "StagerStub: stager.exe's key read, its patches laid out as stub, padding and archive"
