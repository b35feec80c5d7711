"""PEP 517 backend for quorvel_fonts: builds the wheel with the standard
library only, copying the faces from Debian's fonts-croscore (or from
$QUORVEL_FONTS_SOURCE) under the names the renderer asks for."""

import base64
import hashlib
import os
import zipfile
from pathlib import Path

NAME = "quorvel_fonts"
VERSION = "1.0.0"
HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("QUORVEL_FONTS_SOURCE", "/usr/share/fonts/truetype/croscore"))
# Installed name -> file in the source directory. Debian ships Arimo's
# regular and italic as static files; the renderer looks for the names of the
# variable-weight originals.
FACES = {
    "Tinos-Regular.ttf": "Tinos-Regular.ttf",
    "Tinos-Italic.ttf": "Tinos-Italic.ttf",
    "Tinos-Bold.ttf": "Tinos-Bold.ttf",
    "Tinos-BoldItalic.ttf": "Tinos-BoldItalic.ttf",
    "Arimo[wght].ttf": "Arimo-Regular.ttf",
    "Arimo-Italic[wght].ttf": "Arimo-Italic.ttf",
    "Arimo-Bold.ttf": "Arimo-Bold.ttf",
    "Arimo-BoldItalic.ttf": "Arimo-BoldItalic.ttf",
    "Cousine-Regular.ttf": "Cousine-Regular.ttf",
    "Cousine-Italic.ttf": "Cousine-Italic.ttf",
    "Cousine-Bold.ttf": "Cousine-Bold.ttf",
    "Cousine-BoldItalic.ttf": "Cousine-BoldItalic.ttf",
}
TAG = "py3-none-any"


def _digest(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _metadata() -> bytes:
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {VERSION}\n"
            "Summary: Substitute faces (Tinos, Arimo, Cousine) for quorvel's renderer\n"
            "License: Apache-2.0\nRequires-Python: >=3.9\n").encode()


def _files():
    yield f"{NAME}/__init__.py", (HERE / NAME / "__init__.py").read_bytes()
    for installed, origin in FACES.items():
        path = SOURCE / origin
        if not path.is_file():
            raise RuntimeError(f"{path} is missing: install the Debian package fonts-croscore")
        yield f"{NAME}/fonts/{installed}", path.read_bytes()


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / f"{NAME}-{VERSION}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_bytes(_metadata())
    return info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    info = f"{NAME}-{VERSION}.dist-info"
    entries = list(_files())
    entries.append((f"{info}/METADATA", _metadata()))
    entries.append((f"{info}/WHEEL",
                    f"Wheel-Version: 1.0\nGenerator: fonts_backend\nRoot-Is-Purelib: true\nTag: {TAG}\n".encode()))
    record = "".join(f"{name},{_digest(data)},{len(data)}\n" for name, data in entries)
    record += f"{info}/RECORD,,\n"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as whl:
        for name, data in entries:
            whl.writestr(name, data)
        whl.writestr(f"{info}/RECORD", record)
    return wheel_name
