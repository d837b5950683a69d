#!/bin/sh
# Archives cross between the two systems: the Linux rxa and rxa.exe under Wine build the same
# bytes from the same files, each reads what the other built (list, extract) to the same
# results, for every --compress method, plain and enciphered, a patch signed on either side
# verifies on the other, and one built without the key on either side is signed on the other.
#
#   CrossArchives.sh LINUX_RXA WINDOWS_RXA WINE_RUN WORK
#
# The signing key is a pair of the test's own, made by the Linux rxa: a build with the maker's
# public key has no private key to sign with.
set -eu
linux=$1
windows=$2
wine_run=$3
work=$4

fail() {
  echo "CrossArchives: $*" >&2
  exit 1
}
lin() { "$linux" "$@"; }
win() { "$wine_run" "$windows" "$@"; }

rm -rf "$work"
mkdir -p "$work/in"
cd "$work"

# A few files of a few KiB and one of about 200 KiB: prose, numbers, bytes of every value,
# one empty file, and a name in a directory.
i=0
while [ $i -lt 60 ]; do
  echo "Line $i of the readme: every file of the patch goes into the game's directory."
  i=$((i + 1))
done > in/readme.txt
seq 1 37000 > in/big.txt
seq 1 3000 | gzip -n -9 > in/numbers.gz
: > in/empty
printf 'Extract readme.txt\r\nExtract Data\\big.txt\r\nDelete old.txt\r\n' > in/stager.lst
set -- in/stager.lst=stager.lst in/readme.txt=readme.txt 'in/big.txt=Data\big.txt' \
  'in/numbers.gz=Data\numbers.gz' in/empty=empty
names='stager.lst readme.txt Data\big.txt Data\numbers.gz empty'

# The same tree, whatever wrote it, and each file as its input when the method keeps bytes.
same_tree() {
  diff -r "$1" "$2" >/dev/null || fail "$3: $1 and $2 differ"
}
as_input() {
  cmp -s "$1/readme.txt" in/readme.txt && cmp -s "$1/Data/big.txt" in/big.txt &&
    cmp -s "$1/Data/numbers.gz" in/numbers.gz && cmp -s "$1/empty" in/empty &&
    cmp -s "$1/stager.lst" in/stager.lst || fail "$2: $1 is not what was put in"
}

for compress in none implode multi:huffman multi:implode multi:adpcm1 multi:adpcm2 \
  multi:adpcm2+huffman+implode; do
  for encrypt in "" --encrypt; do
    what="--compress $compress $encrypt"
    rm -rf l.rxa w.rxa ll lw wl ww
    method=
    [ "$compress" = none ] || method="--compress $compress"
    # $method and $encrypt split into their words on purpose.
    # shellcheck disable=SC2086
    lin build -o l.rxa $method $encrypt "$@" || fail "$what: the Linux build failed"
    # shellcheck disable=SC2086
    win build -o w.rxa $method $encrypt "$@" || fail "$what: the Windows build failed"
    cmp -s l.rxa w.rxa || fail "$what: the two systems built different bytes"

    lin list l.rxa > list.linux || fail "$what: the Linux list failed"
    win list l.rxa | tr -d '\r' > list.windows || fail "$what: the Windows list failed"
    cmp -s list.linux list.windows || fail "$what: the lists differ"

    # shellcheck disable=SC2086
    lin extract l.rxa $names -C ll || fail "$what: Linux cannot extract its own archive"
    # shellcheck disable=SC2086
    lin extract w.rxa $names -C lw || fail "$what: Linux cannot extract the Windows archive"
    # shellcheck disable=SC2086
    win extract l.rxa $names -C wl || fail "$what: Windows cannot extract the Linux archive"
    # shellcheck disable=SC2086
    win extract w.rxa $names -C ww || fail "$what: Windows cannot extract its own archive"
    same_tree ll lw "$what"
    same_tree ll wl "$what"
    same_tree ll ww "$what"
    win cat l.rxa 'Data\numbers.gz' > cat.windows || fail "$what: the Windows cat failed"
    cmp -s cat.windows ll/Data/numbers.gz || fail "$what: cat gave other bytes than extract"
    case $compress in
      *adpcm*) ;;  # lossy: both readers agree, and that is all there is to check
      *) as_input ll "$what" ;;
    esac
  done
done

# A patch signed on one side verifies on the other, and one changed byte is seen on both.
lin keygen -o cross-key >/dev/null || fail "the Linux rxa made no key pair"
pem=cross-key.pem
blob=cross-key.pub
lin build -o signed-l.rxa --sign "$pem" --encrypt "$@" || fail "the Linux signed build failed"
win build -o signed-w.rxa --sign "$pem" --encrypt "$@" || fail "the Windows signed build failed"
cmp -s signed-l.rxa signed-w.rxa || fail "the two systems signed different bytes"
[ "$(win verify signed-l.rxa --key "$blob" | tr -d '\r')" = KARCHIVE_AUTH_VERIFIED ] ||
  fail "Windows does not verify the Linux signature"
[ "$(lin verify signed-w.rxa --key "$blob")" = KARCHIVE_AUTH_VERIFIED ] ||
  fail "Linux does not verify the Windows signature"
# Built on one side without the key and signed on the other by rxa sign, in place: the bytes
# that a signed build makes.
lin build -o reserved-l.rxa --encrypt "$@" || fail "the Linux build without a key failed"
win build -o reserved-w.rxa --encrypt "$@" || fail "the Windows build without a key failed"
win sign reserved-l.rxa --key "$pem" || fail "Windows cannot sign the Linux archive"
lin sign reserved-w.rxa --key "$pem" || fail "Linux cannot sign the Windows archive"
cmp -s reserved-l.rxa signed-l.rxa && cmp -s reserved-w.rxa signed-l.rxa ||
  fail "an archive signed later differs from the one signed when built"
cp signed-l.rxa damaged.rxa
printf 'X' | dd of=damaged.rxa bs=1 seek=100 conv=notrunc 2>/dev/null
[ "$(win verify damaged.rxa --key "$blob" | tr -d '\r')" = KARCHIVE_AUTH_BAD ] ||
  fail "Windows verifies a damaged archive"
[ "$(lin verify damaged.rxa --key "$blob")" = KARCHIVE_AUTH_BAD ] ||
  fail "Linux verifies a damaged archive"
echo "CrossArchives: every archive crosses both ways"
