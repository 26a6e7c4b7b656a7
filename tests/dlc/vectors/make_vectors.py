#!/usr/bin/python3
"""Computes the reference containers the container tests compare against.

Written independently of the C++ builder, straight from the container layout, the key
derivation parameters and the key-set hash definition, using the `cryptography` package.
Run from any directory; rewrites the *.hex files next to this script.
"""
import hashlib
import hmac
import json
import os

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

HERE = os.path.dirname(os.path.abspath(__file__))

TYPE_IDS = [1, 3, 10, 11, 12, 13, 14, 15, 99, 255, 256, 600, 601, 750,
            751, 752, 756, 757, 758, 759, 760, 761, 762, 763, 764, 767, 768, 769]
P256_PRIME_MINUS_1 = bytes.fromhex(
    "ffffffff00000001000000000000000000000000fffffffffffffffffffffffe")
CONTAINER_KEY_PARAMS = bytes.fromhex("000700010020")
NONCE = bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaab")
ERASE_NONCE = bytes.fromhex("0f0e0d0c0b0a090807060504")


def hkdf(material, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=None, info=info).derive(material)


def derive(params, material):
    length = int.from_bytes(params[4:6], "big")
    if len(params) == 6:
        return hkdf(material, params, length)
    bound = int.from_bytes(params[6:38], "big")
    c = int.from_bytes(hkdf(material, params, length + 8), "big")
    return ((c % bound) + 1).to_bytes(32, "big")


def derivation_params(type_id, version, genus):
    head = type_id.to_bytes(2, "big") + version.to_bytes(2, "big")
    return {17: head + b"\x00\x10",
            18: head + b"\x00\x20",
            33: head + b"\x00\x20" + P256_PRIME_MINUS_1}[genus]


def mac16(key, message):
    return hmac.new(key, message, hashlib.sha256).digest()[:16]


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def resolve(key_set, root_key):
    """Returns (type_id, version, genus, attributes, wire data, material) in container order."""
    entries = sorted(key_set["entries"], key=lambda e: e["type_id"] != 1)  # stable: root first
    material = {1: root_key}
    out = []
    for e in entries:
        attributes = e.get("attributes", 0)
        if "derive_from" in e:
            attributes |= 0x80
            src = e["derive_from"]
            item = derive(derivation_params(e["type_id"], e["version"], e["genus"]), material[src])
            wire = src.to_bytes(2, "big")
        else:
            if "data_file" in e:
                item = open(os.path.join(HERE, e["data_file"]), "rb").read()
            else:
                item = bytes.fromhex(e["data"])
            wire = item
        material[e["type_id"]] = item
        out.append((e["type_id"], e["version"], e["genus"], attributes, wire, item))
    return out


def key_set_hash(counter, vin, attributes, attribute_word, entries, root_key):
    header = (counter.to_bytes(2, "big") + vin + bytes(attributes)
              + attribute_word.to_bytes(2, "big"))
    h = mac16(b"\x00", header)
    by_id = {e[0]: e for e in entries}
    for type_id in TYPE_IDS:
        if type_id in by_id:
            _, version, genus, attrs, _, item = by_id[type_id]
        elif type_id == 1:
            version, genus, attrs, item = 0, 18, 0, root_key
        else:
            continue
        if 17 <= genus <= 47:
            message = (type_id.to_bytes(2, "big") + version.to_bytes(2, "big")
                       + bytes([genus, attrs]))
            h = xor(h, mac16(item, message))
        else:
            h = xor(h, mac16(b"\x00", item))
    return h


def container(version_byte, nonce, counter, vin, attributes, attribute_word, expected_hash,
              entries, root_key):
    header = (bytes([version_byte]) + nonce + counter.to_bytes(2, "big") + vin
              + bytes(attributes) + attribute_word.to_bytes(2, "big") + expected_hash
              + bytes([len(entries)]))
    assert len(header) == 54
    plaintext = b"".join(
        t.to_bytes(2, "big") + v.to_bytes(2, "big") + bytes([g, a]) + len(w).to_bytes(2, "big") + w
        for t, v, g, a, w, _ in entries)
    key = derive(CONTAINER_KEY_PARAMS, root_key)
    return header + AESGCM(key).encrypt(nonce, plaintext, header)


def write_hex(name, data):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(data.hex() + "\n")


def main():
    root_key = open(os.path.join(HERE, "root_key.bin"), "rb").read()
    assert len(root_key) == 32
    key_set = json.load(open(os.path.join(HERE, "keyset_full.json")))
    vin = key_set["vin"].encode("ascii")
    entries = resolve(key_set, root_key)
    expected = key_set_hash(key_set["counter"], vin, key_set["attributes"],
                            key_set["attribute_word"], entries, root_key)
    write_hex("keyset_full.hash.hex", expected)
    write_hex("keyset_full.container.hex",
              container(1, NONCE, key_set["counter"], vin, key_set["attributes"],
                        key_set["attribute_word"], expected, entries, root_key))
    write_hex("erase.container.hex",
              container(1, ERASE_NONCE, 0xFFFF, b"\xff" * 17, [0xFF] * 3, 0xFFFF, bytes(16), [],
                        root_key))


if __name__ == "__main__":
    main()
