"""What the suite's bundle stages of scripts/test check and choose on the
zip that scripts/test-bundle made: the one zip in its folder, the 32-bit
entries the emulated run takes, and the 32-bit half whole beside the x86_64
one. Each raises Failed with what is wrong.
"""

import glob
import os
import zipfile

import bundle_tests


class Failed(Exception):
    pass


def the_zip(folder):
    """The one bundle in folder."""
    zips = glob.glob(os.path.join(folder, "Quellis-tests-*.zip"))
    if len(zips) != 1:
        raise Failed(f"{folder} holds {len(zips)} bundles, not one")
    return zips[0]


def entries_32bit(zip_path):
    """The names of the first 32-bit entry of each program and of each file
    of the bundle that an entry names, in the order of tests.txt: the
    emulated Wine runs every case of the same programs in a stage of its
    own, so the bundle's run needs only the 32-bit runner and what each
    file does under it."""
    try:
        bundle = bundle_tests.of_zip(zip_path)
    except bundle_tests.FormatError as error:
        raise Failed(str(error))
    chosen, taken = [], set()
    for entry in bundle.entries:
        files = entry.bundled_files()
        if entry.build == "win32" and files - taken:
            chosen.append(entry.name)
            taken |= files
    if not chosen:
        raise Failed(f"{zip_path} lists no 32-bit test")
    return chosen


def check_32bit_half(zip_path, build="build"):
    """Every file under win64/ and win64-tests/ of the bundle has its 32-bit
    twin there too, byte for byte the 32-bit build's: the x86_64 runs start
    those in full, the 32-bit run only a few."""
    with zipfile.ZipFile(zip_path) as archive:
        names = set(archive.namelist())
        for name in sorted(names):
            top, _, relative = name.partition("/")
            if not relative.startswith(("win64/", "win64-tests/")):
                continue
            twin = "win32" + relative[len("win64"):]
            if f"{top}/{twin}" not in names:
                raise Failed(f"the bundle holds {relative} but not {twin}")
            with open(os.path.join(build, twin), "rb") as built:
                if archive.read(f"{top}/{twin}") != built.read():
                    raise Failed(f"the bundle's {twin} is not {build}/{twin}")
