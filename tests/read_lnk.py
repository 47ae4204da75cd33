#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk) holds, one field a line:

    read_lnk.py FILE.lnk

    target=C:\\Program Files\\puxador\\bin\\puxador-start.exe
    arguments=--device COM4 1 9600 n 8 1
    workdir=C:\\Program Files\\puxador\\bin
    icon=C:\\Program Files\\puxador\\bin\\puxador.exe,0

Read after the published layout of the format (a header, an item list, a
link-info block with the target's local path, then counted strings); a
field the file does not hold is printed empty. Exits 1 on a file that is
not a shortcut.
"""
import struct
import sys

HAS_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def c_string(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    end = data.index(b"\0", at)
    return data[at:end].decode("mbcs" if sys.platform == "win32" else "cp1252")


def read(data):
    size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    if size != 0x4C or clsid != LINK_CLSID:
        raise ValueError("not a shell link")
    (icon_index,) = struct.unpack_from("<i", data, 56)
    at = size
    if flags & HAS_ID_LIST:
        (length,) = struct.unpack_from("<H", data, at)
        at += 2 + length
    target = ""
    if flags & HAS_LINK_INFO:
        info = data[at:]
        (info_size, header_size, info_flags, _volume, base, _network, suffix) = struct.unpack_from("<7I", info, 0)
        if info_flags & 1:  # a path on a local volume
            if header_size >= 0x24:
                base_w, suffix_w = struct.unpack_from("<2I", info, 28)
                target = c_string(info, base_w, True) + c_string(info, suffix_w, True)
            else:
                target = c_string(info, base, False) + c_string(info, suffix, False)
        at += info_size
    fields = {}
    wide = bool(flags & IS_UNICODE)
    for name, bit in (("name", HAS_NAME), ("relative", HAS_RELATIVE_PATH), ("workdir", HAS_WORKING_DIR),
                      ("arguments", HAS_ARGUMENTS), ("icon", HAS_ICON_LOCATION)):
        if flags & bit:
            (count,) = struct.unpack_from("<H", data, at)
            at += 2
            width = 2 if wide else 1
            raw = data[at:at + count * width]
            # Wine counts the terminating NUL in; Windows does not.
            fields[name] = (raw.decode("utf-16-le") if wide else raw.decode("cp1252")).rstrip("\0")
            at += count * width
    icon = fields.get("icon", "")
    return {
        "target": target,
        "arguments": fields.get("arguments", ""),
        "workdir": fields.get("workdir", ""),
        "icon": f"{icon},{icon_index}" if icon else "",
    }


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: read_lnk.py FILE.lnk")
    try:
        with open(sys.argv[1], "rb") as f:
            fields = read(f.read())
    except (ValueError, struct.error, IndexError, UnicodeDecodeError) as e:
        print(f"read_lnk.py: {sys.argv[1]}: {e}", file=sys.stderr)
        sys.exit(1)
    for key in ("target", "arguments", "workdir", "icon"):
        print(f"{key}={fields[key]}")


if __name__ == "__main__":
    main()
