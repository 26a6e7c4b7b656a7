#!/usr/bin/env python3
"""Computes the reference vectors of the simulated trusted application's crypto profile with
Python's `cryptography` package, independently of the C++ code under test.

Run: python3 generate_crypto_vectors.py > crypto_vectors.json
"""
import hashlib
import hmac
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def hkdf(material, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=None, info=info).derive(material)


def derive(params, material):
    length = int.from_bytes(params[4:6], "big")
    if len(params) == 6:
        return hkdf(material, params, length)
    c = int.from_bytes(hkdf(material, params, length + 8), "big")
    order = int.from_bytes(params[6:38], "big")
    return ((c % order) + 1).to_bytes(32, "big")


def pattern(size, seed):
    return bytes((seed + 7 * i) & 0xFF for i in range(size))


def derive_cases():
    cases = []
    material32 = pattern(32, 1)
    for name, params, material in [
        ("symmetric 16", bytes([0, 0, 0x75, 0x30, 0, 16]), material32),
        ("symmetric 32", bytes([0x01, 0x02, 0x03, 0x04, 0, 32]), material32),
        ("symmetric 16 from 64-byte material", bytes([9, 9, 9, 9, 0, 16]), pattern(64, 5)),
        ("elliptic P-256 order", bytes([0, 0, 0x75, 0x32, 0, 32]) + P256_ORDER.to_bytes(32, "big"),
         material32),
        # A small order makes c mod B reduce a lot, so a missing or wrong reduction shows.
        ("elliptic small order", bytes([1, 1, 1, 1, 0, 32]) + (1000003).to_bytes(32, "big"),
         pattern(16, 9)),
        ("elliptic 16-byte length", bytes([2, 2, 2, 2, 0, 16]) + P256_ORDER.to_bytes(32, "big"),
         material32),
    ]:
        cases.append({"name": name, "params": params.hex(), "material": material.hex(),
                      "key": derive(params, material).hex()})
    return cases


def gcm_cases():
    cases = []
    for name, key, iv, aad, plaintext in [
        ("aes-128 with aad", pattern(16, 3), pattern(12, 4), pattern(20, 5), pattern(70, 6)),
        ("aes-256 without aad", pattern(32, 7), pattern(12, 8), b"", pattern(4090, 9)),
        ("aes-256 empty plaintext", pattern(32, 10), pattern(12, 11), pattern(3, 12), b""),
    ]:
        sealed = AESGCM(key).encrypt(iv, plaintext, aad)
        cases.append({"name": name, "key": key.hex(), "iv": iv.hex(), "aad": aad.hex(),
                      "plaintext": plaintext.hex(), "ciphertext": sealed[:-16].hex(),
                      "tag": sealed[-16:].hex()})
    return cases


def hmac_cases():
    cases = []
    for name, key, parts in [
        ("one-byte zero key", b"\x00", [pattern(24, 1)]),
        ("root-sized key, three parts", pattern(32, 2), [pattern(16, 3), pattern(16, 4),
                                                         pattern(23, 5)]),
        ("empty key and data", b"", [b""]),
        ("key longer than a block", pattern(100, 6), [pattern(13, 7)]),
    ]:
        mac = hmac.new(key, b"".join(parts), hashlib.sha256).digest()
        cases.append({"name": name, "key": key.hex(), "parts": [p.hex() for p in parts],
                      "mac": mac.hex()})
    return cases


def main():
    vectors = {
        "development_root_key": hashlib.sha256(b"qiva development root key").hexdigest(),
        "derive": derive_cases(),
        "aes_gcm": gcm_cases(),
        "hmac_sha256": hmac_cases(),
    }
    print(json.dumps(vectors, indent=1))


if __name__ == "__main__":
    main()
