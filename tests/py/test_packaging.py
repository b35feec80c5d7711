"""What `pip install .` installs: a wheel that carries the substitute faces
beside the module, so that a default render draws a font the file does not
embed with nothing else installed; and the fonts message names that command."""
import os
import re
import subprocess
import sys
import zipfile

import pytest

from conftest import ROOT, build_pdf

FACES = ("Tinos-Regular.ttf", "Tinos-Italic.ttf", "Tinos-Bold.ttf", "Tinos-BoldItalic.ttf",
         "Arimo[wght].ttf", "Arimo-Italic[wght].ttf", "Arimo-Bold.ttf", "Arimo-BoldItalic.ttf",
         "Cousine-Regular.ttf", "Cousine-Italic.ttf", "Cousine-Bold.ttf", "Cousine-BoldItalic.ttf")


def helvetica_page():
    """One line of text in Helvetica, which the file does not embed."""
    content = b"BT /F1 36 Tf 40 100 Td (Hello, world) Tj ET"
    return build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ])


# Renders the page with every option left at its default, from the packages
# found first on the path, and prints where they came from and the darkest
# sample of the image.
RENDER = """
import sys, quorvel, quorvel_fonts
page = quorvel.Document(data=open(sys.argv[1], "rb").read())[0]
ppm = page.render(format="ppm")
body = ppm.split(b"\\n", 3)[3]
print(quorvel.__file__)
print(quorvel_fonts.__file__)
print(min(body))
print(page.render_reporting(format="ppm")[1])
"""


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel `pip wheel .` builds from this tree, offline: the build tools
    come from the environment, as the set-up installs them."""
    out = tmp_path_factory.mktemp("wheel")
    # The build tree sits inside the source tree, where ccache's base
    # directory makes earlier runs' objects hits. The compiler by the name
    # plain CMake picks, and the test build's library assertions, make its
    # objects the test build's, so it compiles next to nothing after it;
    # what is checked here is what the wheel carries.
    build_dir = ROOT / "build-wheel"
    env = {**os.environ, "CCACHE_BASEDIR": str(ROOT), "CCACHE_NOHASHDIR": "1",
           "CMAKE_BUILD_PARALLEL_LEVEL": str(os.cpu_count() or 2), "CXX": os.environ.get("CXX", "c++")}
    done = subprocess.run([sys.executable, "-m", "pip", "wheel", str(ROOT), "--no-deps", "--no-build-isolation",
                           "-w", str(out), "-C", f"build-dir={build_dir}", "-C", "cmake.define.QUORVEL_ASSERTIONS=ON"],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    wheels = list(out.glob("quorvel-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_wheel_holds_the_faces_and_stubs_beside_the_module(wheel):
    with zipfile.ZipFile(wheel) as whl:
        names = set(whl.namelist())
        assert "quorvel_fonts/__init__.py" in names
        assert any(re.fullmatch(r"quorvel/_quorvel\..*\.so", n) for n in names), sorted(names)
        for stub in ("quorvel/_quorvel.pyi", "quorvel/write.pyi", "quorvel/py.typed"):
            assert stub in names, stub
        for face in FACES:
            data = whl.read(f"quorvel_fonts/fonts/{face}")
            assert data[:4] == b"\x00\x01\x00\x00", face


def test_installed_wheel_draws_unembedded_helvetica(wheel, tmp_path):
    # The wheel's contents alone on the path, with no site-packages: what a
    # user has after `pip install .`, without make or the project venv.
    site = tmp_path / "site"
    with zipfile.ZipFile(wheel) as whl:
        whl.extractall(site)
    pdf = tmp_path / "hello.pdf"
    pdf.write_bytes(helvetica_page())
    done = subprocess.run([sys.executable, "-S", "-c", RENDER, str(pdf)], capture_output=True, text=True,
                          env={"PYTHONPATH": str(site), "PATH": os.environ.get("PATH", "")})
    assert done.returncode == 0, done.stderr
    quorvel_file, fonts_file, darkest, report = done.stdout.splitlines()
    assert quorvel_file.startswith(str(site)) and fonts_file.startswith(str(site))
    assert int(darkest) < 64, "the default render drew no text"
    assert report == "[]"


def test_fonts_message_names_the_install_command_of_the_readme():
    code = ("import sys; sys.modules['quorvel_fonts'] = None\n"
            "import quorvel\n"
            "from quorvel._quorvel import write as w\n"
            "d = quorvel.Document(data=(w.Pdf() | w.Page()).to_bytes())\n"
            "try:\n    d[0].render(fonts='full')\nexcept ValueError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}).stdout
    named = re.search(r"`(pip install [^`]+)`", out)
    assert named, out
    readme = (ROOT / "README.md").read_text()
    install = readme.split("## Install", 1)[1].split("\n## ", 1)[0]
    commands = [line.split("#")[0].strip() for line in install.splitlines() if line.startswith("    ")]
    assert commands == [named.group(1)]
