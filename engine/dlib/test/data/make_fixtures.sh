#!/usr/bin/env bash
# Regenerates the compression, digest and zip fixtures with the system
# tools (gzip, md5sum, sha1sum, zip). Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"

# Deterministic text and noise.
words() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import random, sys
rng = random.Random(int(sys.argv[1]))
vocab = ["quarry", "tide", "stone", "lantern", "harbour", "gull", "rope", "salt",
         "chisel", "drift", "ember", "north", "copper", "wave", "ledge", "moss"]
out, n = [], int(sys.argv[2])
while sum(len(w) + 1 for w in out) < n:
    out.append(rng.choice(vocab) + ("\n" if rng.random() < 0.1 else ""))
sys.stdout.write(" ".join(out)[:n])
PY
}
noise() {
  /usr/bin/python3 -c "import random,sys; r=random.Random($1); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($2)))"
}

mkdir -p compression crypt zip/content/dir
words 1 70000 > compression/text.txt
gzip -9 -n -c compression/text.txt > compression/text.txt.gz
# Without -n gzip stores the file name (and time) in the header.
gzip -6 -c compression/text.txt > compression/text_named.txt.gz

noise 2 1000 > crypt/noise.bin
words 3 4097 > crypt/words.txt
: > crypt/empty.bin
(cd crypt && md5sum noise.bin words.txt empty.bin > MD5SUMS && sha1sum noise.bin words.txt empty.bin > SHA1SUMS)

words 4 50000 > zip/content/poem.txt
noise 5 3000 > zip/content/noise.bin
words 6 300 > zip/content/dir/nested.txt
: > zip/content/empty.txt
rm -f zip/archive.zip
(cd zip/content && zip -q -X -9 -r ../archive.zip poem.txt dir && zip -q -X -0 ../archive.zip noise.bin empty.txt)
