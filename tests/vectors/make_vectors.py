#!/usr/bin/env python3
"""Writes the vectors: files encoded under a passphrase, worked out from the
format's rules alone (FORMAT.md beside the engine's format code) with
nothing of the engine's code, so that the engine's tests have a yardstick it
did not make itself.

  vectors.txt              the signature and the content; free bytes zero
  record_v2_rules.txt      files with a version 2 record, each with the
  record_v3_rules.txt      outcome a reader owes it (version 3 likewise)

Run by hand, once, whenever the set of vectors changes, and check in the
result; the build never runs it:

    python3 tests/vectors/make_vectors.py

The records' hashes need Debian's python3-xxhash (run Debian's python3), and
its libxxhash0 for the keyed content hash, which the module does not offer.
Before writing anything the script rebuilds, from their random bytes, the
files the engine itself once wrote (record_v1.txt to record_v3.txt): the
rules here and the engine's writers must agree on every byte.
"""

import ctypes
import hashlib
import os
import struct

import xxhash

HEADER_SIZE = 128
HEADER_SEED = 7
BODY_SEED = 13
CHUNK_SIZE = 262144  # the engine reads and scrambles this much per step
SIGNATURE = b"Pelmot ver 1.00 - tovik -"
FREE = len(SIGNATURE) + 1  # 26: the first free byte, after the terminator

# The seeds that key each use of XXH3 apart ("karvel01" to "karvel10").
PASSPHRASE_CHECK_SEED_1 = 0x6B617276656C3031
RECORD_CHECK_SEED_1 = 0x6B617276656C3032
MASK_SEED_1 = 0x6B617276656C3033
PASSPHRASE_CHECK_SEED_2 = 0x6B617276656C3034
RECORD_CHECK_SEED_2 = 0x6B617276656C3035
MASK_SEED_2 = 0x6B617276656C3036
TAG_SEED = 0x6B617276656C3037
CONTENT_KEY_SEED = 0x6B617276656C3038
CONTENT_CHECK_SEED = 0x6B617276656C3039
RECORD_CHECK_SEED_3 = 0x6B617276656C3130

SALT_1 = 16
TAG = 5
SEALED = 32
PARITY = 32


def draws(seed):
    """The keystream from seed: a 15-bit linear congruential generator."""
    state = seed
    while True:
        state = (state * 107 + 1013) % 32768
        yield state


def scramble(passphrase, seed, data):
    """Each byte combined with the passphrase byte its draw picks, in order."""
    stream = draws(seed)
    return bytes(b ^ passphrase[next(stream) % len(passphrase)] for b in data)


def signature_block(passphrase):
    """The header's first 26 bytes as stored: the signature and its terminator, scrambled."""
    return scramble(passphrase, HEADER_SEED, SIGNATURE + b"\0")


def encode(passphrase, plain):
    # The free header bytes after the signature's terminator are zeros here;
    # readers never look at them, and other writers may put anything there.
    header = SIGNATURE + b"\0" * (HEADER_SIZE - len(SIGNATURE))
    return scramble(passphrase, HEADER_SEED, header) + scramble(passphrase, BODY_SEED, plain)


# The record's hashes: XXH3, numbers stored little-endian.


def number(value):
    return struct.pack("<Q", value)


def hash64(data, seed):
    return xxhash.xxh3_64_intdigest(data, seed=seed)


def unit(passphrase):
    """The shortest run of characters that, repeated, makes up the passphrase."""
    for size in range(1, len(passphrase)):
        if passphrase[:size] * (len(passphrase) // size) == passphrase:
            return passphrase[:size]
    return passphrase


_library = ctypes.CDLL("libxxhash.so.0")
_BYTES_AND_SIZE = [ctypes.c_char_p, ctypes.c_size_t] * 2
_library.XXH3_generateSecret.argtypes = _BYTES_AND_SIZE
_library.XXH3_64bits_withSecret.argtypes = _BYTES_AND_SIZE
_library.XXH3_64bits_withSecret.restype = ctypes.c_uint64


def content_hash(version, passphrase, content):
    """Version 1: XXH3 unkeyed. Later: XXH3 under a 192-byte secret made from the passphrase."""
    if version == 1:
        return hash64(content, 0)
    key = xxhash.xxh3_128_digest(unit(passphrase), seed=CONTENT_KEY_SEED)  # canonical, big-endian
    secret = ctypes.create_string_buffer(192)
    assert _library.XXH3_generateSecret(secret, 192, key, len(key)) == 0
    return _library.XXH3_64bits_withSecret(content, len(content), secret.raw, 192)


def mask(salt, seed, size):
    return b"".join(xxhash.xxh3_128_digest(salt, seed=seed + block) for block in range(3))[:size]


def xor(data, key):
    return bytes(a ^ b for a, b in zip(data, key))


def tag(data):
    return number(hash64(data, TAG_SEED))[:TAG]


def sealed_copy(salt, passphrase, content_length, digest, record_seed):
    """A version 2 or 3 copy's 32 sealed bytes: four numbers, masked by the salt."""
    opened = (
        number(hash64(salt + unit(passphrase), PASSPHRASE_CHECK_SEED_2))
        + number(content_length)
        + number(hash64(salt + number(digest), CONTENT_CHECK_SEED))
    )
    opened += number(hash64(salt + opened, record_seed))
    return xor(opened, mask(salt, MASK_SEED_2, SEALED))


# Reed-Solomon over GF(2^8), polynomial 0x11d, generator 2: the parity is the remainder of the
# message (first byte the highest power) times x^32, divided by the product of (x - 2^j), j < 32.


def gf_multiply(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return product


def gf_power(j):
    value = 1
    for _ in range(j):
        value = gf_multiply(value, 2)
    return value


def generator():
    polynomial = [1]  # highest power first
    for j in range(PARITY):
        root = gf_power(j)
        polynomial = [a ^ gf_multiply(b, root) for a, b in zip(polynomial + [0], [0] + polynomial)]
    return polynomial


def parity(message):
    remainder = list(message) + [0] * PARITY
    polynomial = generator()
    for i in range(len(message)):
        factor = remainder[i]
        for k in range(1, len(polynomial)):
            remainder[i + k] ^= gf_multiply(polynomial[k], factor)
    return bytes(remainder[len(message) :])


def is_codeword(word):
    """Whether word vanishes at every root 2^0 to 2^31."""
    for j in range(PARITY):
        root, value = gf_power(j), 0
        for byte in word:
            value = gf_multiply(value, root) ^ byte
        if value:
            return False
    return True


# The free bytes (26 to 127) of each version, as stored: never scrambled.


def record_v1(random_bytes, passphrase, plain):
    free = bytearray(random_bytes)
    salt = bytes(free[:SALT_1])
    opened = b"krec" + bytes([1])
    opened += number(hash64(salt + unit(passphrase), PASSPHRASE_CHECK_SEED_1))
    opened += number(len(plain)) + number(content_hash(1, passphrase, plain))
    opened += number(hash64(salt + opened, RECORD_CHECK_SEED_1))
    free[SALT_1 : SALT_1 + len(opened)] = xor(opened, mask(salt, MASK_SEED_1, len(opened)))
    return bytes(free)


def record_v2(random_bytes, passphrase, plain, second_length=None):
    """Two copies, A at 26 and B at the end; second_length lets copy B record another length."""
    header = bytearray(HEADER_SIZE)
    header[FREE:] = random_bytes
    digest = content_hash(2, passphrase, plain)
    salt_a, salt_b = bytes(header[26:34]), bytes(header[120:128])
    header[34:39] = tag(salt_a)
    header[39:71] = sealed_copy(salt_a, passphrase, len(plain), digest, RECORD_CHECK_SEED_2)
    header[78:83] = tag(header[71:78])
    length_b = len(plain) if second_length is None else second_length
    header[83:115] = sealed_copy(salt_b, passphrase, length_b, digest, RECORD_CHECK_SEED_2)
    header[115:120] = tag(salt_b)
    return bytes(header[FREE:])


def record_v3(random_bytes, passphrase, plain):
    header = bytearray(HEADER_SIZE)
    header[FREE:] = random_bytes
    salt = bytes(header[26:34])
    header[34:39] = tag(salt)
    digest = content_hash(3, passphrase, plain)
    header[39:71] = sealed_copy(salt, passphrase, len(plain), digest, RECORD_CHECK_SEED_3)
    header[78:83] = tag(header[71:78])
    header[91:96] = tag(header[83:91])
    header[96:128] = parity(header[26:96])
    assert is_codeword(header[26:128])
    return bytes(header[FREE:])


def encode_with_record(passphrase, plain, free):
    return signature_block(passphrase) + free + scramble(passphrase, BODY_SEED, plain)


def pattern(mul, add, length):
    return bytes((i * mul + add) % 256 for i in range(length))


def whole(name, passphrase, plain):
    return [
        "name: " + name,
        "passphrase_hex: " + passphrase.hex(),
        "plain_hex: " + plain.hex(),
        "encoded_hex: " + encode(passphrase, plain).hex(),
    ]


def by_digest(name, passphrase, mul, add, length):
    # Too large to write out: the plain bytes come from a formula, the
    # encoded ones are pinned by their whole header, their end and a digest.
    encoded = encode(passphrase, pattern(mul, add, length))
    return [
        "name: " + name,
        "passphrase_hex: " + passphrase.hex(),
        "plain_pattern: %d %d %d" % (mul, add, length),
        "encoded_length: %d" % len(encoded),
        "encoded_head_hex: " + encoded[:HEADER_SIZE].hex(),
        "encoded_tail_hex: " + encoded[-64:].hex(),
        "encoded_sha256: " + hashlib.sha256(encoded).hexdigest(),
    ]


def here(name):
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), name)


def read_blocks(name):
    blocks, block = [], {}
    with open(here(name), encoding="ascii") as text:
        for line in text:
            line = line.strip()
            if not line:
                if block:
                    blocks.append(block)
                block = {}
            elif not line.startswith("#"):
                key, _, value = line.partition(":")
                block[key] = value.strip()
    if block:
        blocks.append(block)
    return blocks


def check_engine_files():
    """The engine's own files of each version, rebuilt from their free random bytes."""
    writers = {"record_v1.txt": record_v1, "record_v2.txt": record_v2, "record_v3.txt": record_v3}
    for name, writer in writers.items():
        for block in read_blocks(name):
            passphrase = bytes.fromhex(block["passphrase_hex"])
            plain = bytes.fromhex(block["plain_hex"])
            encoded = bytes.fromhex(block["encoded_hex"])
            record = writer(encoded[FREE:HEADER_SIZE], passphrase, plain)
            rebuilt = encode_with_record(passphrase, plain, record)
            assert rebuilt == encoded, "%s, %s: rules and engine disagree" % (name, block["name"])


def write(name, header, vectors):
    lines = list(header)
    for vector in vectors:
        lines.append("")
        lines.extend(vector)
    with open(here(name), "w", encoding="ascii", newline="\n") as out:
        out.write("".join(line.rstrip() + "\n" for line in lines))


# Files with a record, and what a reader owes each: what it says and, where it decodes, the plain
# content it gives.


def outcome_vector(name, passphrase, plain, encoded, outcome):
    return [
        "name: " + name,
        "passphrase_hex: " + passphrase.hex(),
        "plain_hex: " + plain.hex(),
        "encoded_hex: " + encoded.hex(),
        "outcome: " + outcome,
    ]


def flip(encoded, *changes):
    """encoded with each (offset, bits) combined into its byte."""
    changed = bytearray(encoded)
    for at, bits in changes:
        changed[at] ^= bits
    return bytes(changed)


def slip(passphrase):
    """The passphrase with its last character one off."""
    return passphrase[:-1] + bytes([passphrase[-1] ^ 1])


def common_cases(passphrase, plain, encoded):
    """What a record of versions 2 and 3 alike owes: (case, passphrase, file, outcome)."""
    cases = [
        ("as written", passphrase, encoded, "decodes"),
        ("signature byte changed", passphrase, flip(encoded, (7, 0x04)), "decodes-repaired"),
        ("last character slipped", slip(passphrase), encoded, "invalid-key"),
        ("another passphrase", b"another passphrase", encoded, "invalid-key"),
        ("byte cut", passphrase, encoded[:-1], "damaged"),
        ("byte added", passphrase, encoded + b"\0", "damaged"),
    ]
    if 2 * len(passphrase) <= 127:
        cases.append(("passphrase repeated", passphrase * 2, encoded, "decodes"))
    if plain:
        last = (len(encoded) - 1, 0x20)
        cases += [
            ("content byte changed", passphrase, flip(encoded, last), "damaged"),
            ("signature and content bytes changed", passphrase, flip(encoded, (7, 4), last), "damaged"),
        ]
    return cases


def v2_cases(passphrase, plain, free, encoded):
    record = record_v2(free, passphrase, plain)
    two_lengths = record_v2(free, passphrase, plain, len(plain) + 1)
    # Copy A sealed for another passphrase, copy B for this one.
    two_passphrases = record_v2(free, b"another passphrase", plain)[: 71 - FREE] + record[71 - FREE :]
    salts = [(27, 0x10), (125, 0x10)]
    return common_cases(passphrase, plain, encoded) + [
        ("first copy changed", passphrase, flip(encoded, (50, 1)), "decodes"),
        ("second copy changed", passphrase, flip(encoded, (100, 0x80)), "decodes"),
        ("both copies changed", passphrase, flip(encoded, (50, 1), (100, 0x80)), "damaged"),
        ("both salts changed", passphrase, flip(encoded, *salts), "damaged"),
        ("salts and lone tag changed", passphrase, flip(encoded, (74, 0x10), *salts), "older-file"),
        ("copies of two lengths", passphrase, encode_with_record(passphrase, plain, two_lengths), "damaged"),
        (
            "copies of two passphrases",
            passphrase,
            encode_with_record(passphrase, plain, two_passphrases),
            "damaged",
        ),
    ]


def v3_cases(passphrase, plain, free, encoded):
    scattered = [(at, 0x33) for at in range(34, 128, 6)]  # 16 bytes, every tag among them
    run = [(at, 0xFF) for at in range(40, 56)]
    parity_only = [(at, 0x5A) for at in range(100, 117)]  # 17 bytes, beyond correction
    every_tag = [(at, 0xA5) for at in range(34, 96)]
    return common_cases(passphrase, plain, encoded) + [
        ("16 scattered bytes changed", passphrase, flip(encoded, *scattered), "decodes-repaired"),
        ("16 bytes in a run changed", passphrase, flip(encoded, *run), "decodes-repaired"),
        ("signature and 16 bytes changed", passphrase, flip(encoded, (7, 4), *scattered), "decodes-repaired"),
        ("17 parity bytes changed", passphrase, flip(encoded, *parity_only), "damaged"),
        ("bytes 34 to 95 changed", passphrase, flip(encoded, *every_tag), "older-file"),
    ]


def any_tag_fits(encoded):
    """Whether any tag of version 2 or 3 fits its bytes: a record was written there."""
    header = encoded[:HEADER_SIZE].ljust(HEADER_SIZE, b"\0")  # as a reader holds a short one
    places = [(26, 34, 34), (71, 78, 78), (83, 91, 91), (120, 128, 115)]
    return any(tag(header[start:end]) == header[at : at + TAG] for start, end, at in places)


def filler(label):
    """102 bytes that look random and are the same on every run: the writer's random bytes."""
    stream = b"".join(hashlib.sha256(b"%s %d" % (label, i)).digest() for i in range(4))
    return stream[: HEADER_SIZE - FREE]


def record_vectors(version, writer, cases):
    """Each base file under each case."""
    long_passphrase = bytes(33 + (i * 7) % 94 for i in range(127))
    bases = [
        ("empty", b"karvel", b""),
        ("short text", b"correct horse", b"The quick brown fox jumps over the lazy dog.\r\n"),
        ("repeated passphrase", b"abcabc", b"Scrambled alike under abc.\n"),
        ("cp1252 passphrase", "café crème".encode("cp1252"), "Crème brûlée\r\n".encode("cp1252")),
        ("127-character passphrase", long_passphrase, pattern(31, 5, 300)),
    ]
    vectors = []
    for base, passphrase, plain in bases:
        free = filler(b"version %d, %s" % (version, base.encode()))
        encoded = encode_with_record(passphrase, plain, writer(free, passphrase, plain))
        for case, key, changed, outcome in cases(passphrase, plain, free, encoded):
            assert outcome != "older-file" or not any_tag_fits(changed), case
            vectors.append(outcome_vector(base + ", " + case, key, plain, changed, outcome))
    # Free bytes that hold no record at all: a file from an older writer.
    passphrase, plain = b"older", b"Written before there was a record.\n"
    encoded = encode_with_record(passphrase, plain, filler(b"version %d, no record" % version))
    other = b"another passphrase"
    assert not any_tag_fits(encoded) and signature_block(other) != signature_block(passphrase)
    vectors.append(outcome_vector("no record", passphrase, plain, encoded, "older-file"))
    vectors.append(outcome_vector("no record, another passphrase", other, plain, encoded, "invalid-key"))
    return vectors


def record_header(version):
    return [
        "# Files with a version %d header record, written by make_vectors.py from the" % version,
        "# format's rules alone; do not edit. Blocks as in vectors.txt, and:",
        "#   passphrase_hex  the passphrase the file is decoded under",
        "#   plain_hex       the content the file was encoded from",
        "#   outcome         decodes, decodes-repaired (and says its header was damaged),",
        "#                   invalid-key, damaged, older-file (decodes unchecked)",
        "# The free header bytes are random but for the record's parts.",
    ]


def main():
    # The first draws the format fixes for each seed.
    assert next(draws(HEADER_SEED)) == 1762 and next(draws(BODY_SEED)) == 2404
    check_engine_files()

    long_passphrase = bytes(33 + i % 94 for i in range(127))  # printable ASCII, 127 bytes
    vectors = [
        whole("empty", b"karvel", b""),
        whole("one-byte", b"key", b"\xff"),
        whole("short-text", b"correct horse", b"The quick brown fox jumps over the lazy dog.\r\n"),
        whole("one-character-passphrase", b"x", b"Every byte meets the same key byte.\n"),
        whole("127-character-passphrase", long_passphrase, pattern(31, 5, 300)),
        # Passphrases as a Japanese and a Western European system type them.
        whole("cp932-passphrase", "パスワード".encode("cp932"),
              "秘密のメモ\r\n".encode("cp932")),
        whole("cp1252-passphrase", "café crème".encode("cp1252"),
              "Crème brûlée\r\n".encode("cp1252")),
        by_digest("two-chunks", b"chunk boundary", 7, 3, CHUNK_SIZE + 300),
    ]
    write("vectors.txt", [
        "# Files encoded under a passphrase, written by make_vectors.py; do not edit.",
        "# Blocks are separated by a blank line; hex is lowercase, without separators.",
        "# The header's free bytes (26 to 127) are zeros before scrambling.",
        "# A plain file too large to write out is given as",
        "#   plain_pattern: MUL ADD LENGTH   (byte i is (i * MUL + ADD) mod 256)",
        "# and its encoded file by its length, its first 128 and last 64 bytes",
        "# and the SHA-256 of all of it.",
    ], vectors)
    write("record_v2_rules.txt", record_header(2), record_vectors(2, record_v2, v2_cases))
    write("record_v3_rules.txt", record_header(3), record_vectors(3, record_v3, v3_cases))


if __name__ == "__main__":
    main()
