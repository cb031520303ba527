"""The readers of korvind's input formats on files that numpy and tifffile
write: every image read back bit for bit, and every refusal worded as the
user will see it. The readers run through read_images, which reads as the
command line does and dumps what it got.

usage: image_writers_test.py numpy|tifffile READ_IMAGES WORK_DIR
"""
import io
import os
import subprocess
import sys

import numpy as np

client, read_images, work = sys.argv[1], sys.argv[2], sys.argv[3]
types = {"u8": "u1", "u16": "u2", "u32": "u4", "f32": "f4", "f64": "f8"}
rng = np.random.default_rng(20240601)
failures = []


def read(path, stdin=None):
    """The images read_images gave (arrays in its native order) and its error, or None."""
    args = [read_images, path]
    out = subprocess.run(args, stdin=stdin, capture_output=True, check=False).stdout
    images, at = [], 0
    while at < len(out):
        end = out.index(b"\n", at)
        line = out[at:end].decode()
        at = end + 1
        if line == "end":
            return images, None
        if line.startswith("error "):
            return images, line[len("error "):]
        _, cols, rows, kind, maxval, fmt = line.split()
        dtype = np.dtype(types[kind])
        size = int(cols) * int(rows) * dtype.itemsize
        image = np.frombuffer(out[at:at + size], dtype=dtype).reshape(int(rows), int(cols))
        images.append((kind, int(maxval), fmt, image))
        at += size
    return images, "no end"


def same(a, b):
    """Equal bit for bit, NaN payloads and signed zeros too."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape or a.dtype.itemsize != b.dtype.itemsize or a.dtype.kind != b.dtype.kind:
        return False
    view = {1: "u1", 2: "u2", 4: "u4", 8: "u8"}[a.dtype.itemsize]
    return np.array_equal(a.astype(a.dtype.newbyteorder("=")).view(view),
                          b.astype(b.dtype.newbyteorder("=")).view(view))


def expect_images(name, path, arrays, stdin=None):
    images, error = read(path, stdin)
    if error is not None:
        failures.append(f"{name}: refused: {error}")
        return
    if len(images) != len(arrays):
        failures.append(f"{name}: {len(images)} images, not {len(arrays)}")
        return
    for i, ((kind, maxval, _, got), want) in enumerate(zip(images, arrays)):
        if types[kind] != want.dtype.str[1:]:
            failures.append(f"{name}: image {i + 1} is {kind}, not {want.dtype}")
        elif not same(got, want):
            failures.append(f"{name}: image {i + 1} differs")
        expected_max = {"u1": 255, "u2": 65535, "u4": 4294967295}.get(want.dtype.str[1:], 0)
        if maxval != expected_max:
            failures.append(f"{name}: image {i + 1} maxval {maxval}, not {expected_max}")
    print(f"ok   {name}: {len(images)} image(s)")


def expect_refusal(name, path, reason, images_before=0, stdin=None):
    images, error = read(path, stdin)
    if error is None or not error.startswith(reason):
        failures.append(f"{name}: said {error!r}, not {reason!r}...")
    elif len(images) != images_before:
        failures.append(f"{name}: {len(images)} images before the refusal, not {images_before}")
    else:
        print(f"ok   {name}: {error}")


def random_array(shape, dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        # Every bit pattern: NaNs, infinities, subnormals and signed zeros too.
        bits = rng.integers(0, 256, size=int(np.prod(shape)) * dtype.itemsize, dtype=np.uint8)
        return bits.view(dtype.newbyteorder("=")).reshape(shape).astype(dtype)
    return rng.integers(0, np.iinfo(dtype).max, size=shape, endpoint=True, dtype=dtype.newbyteorder("=")).astype(dtype)


def path(name):
    return os.path.join(work, name)


def save(name, *arrays, version=None):
    with open(path(name), "wb") as f:
        for a in arrays:
            if version is None:
                np.save(f, a)
            else:
                np.lib.format.write_array(f, a, version=version)
    return path(name)


def numpy_cases():
    for kind in ("u1", "u2", "u4", "f4", "f8"):
        for order in "<>":
            a = random_array((7, 5), order + kind if kind != "u1" else kind)
            expect_images(f"np.save {a.dtype.str}", save("a.npy", a), [a])
    stack = random_array((4, 6, 5), ">u2")
    expect_images("np.save of a 3-D stack", save("stack.npy", stack), list(stack))
    a = random_array((9, 4), "<f8")
    f = np.asfortranarray(random_array((6, 11), ">u4"))
    assert f.flags.f_contiguous and not f.flags.c_contiguous
    expect_images("np.save of a Fortran-order array", save("f.npy", f), [f])
    for version in ((2, 0), (3, 0)):
        expect_images(f"format version {version}", save("v.npy", a, version=version), [a])
    floats = np.array([[np.nan, -np.inf, -0.0], [np.inf, 1e-45, 3.5]], dtype="<f4")
    expect_images("NaN and infinities pass through", save("nan.npy", floats), [floats])
    many = save("many.npy", a, stack, f)
    expect_images("arrays one after another", many, [a, *stack, f])
    with open(many, "rb") as piped:
        # Through a pipe, as from a camera's stream.
        cat = subprocess.Popen(["cat"], stdin=piped, stdout=subprocess.PIPE)
        expect_images("arrays one after another, through a pipe", "-", [a, *stack, f], stdin=cat.stdout)
        cat.wait()

    signed = rng.integers(-100, 1000, size=(3, 4), dtype=np.int16)
    expect_refusal("int16", save("i.npy", signed),
                   "NPY array of int16 samples: convert them with numpy's astype(np.uint16) "
                   "after removing negative values")
    # The remedy the reason gives works as it stands.
    fixed = np.clip(signed, 0, None).astype(np.uint16)
    expect_images("int16 after the remedy", save("fixed.npy", fixed), [fixed])
    expect_refusal("bool", save("b.npy", np.zeros((2, 2), bool)), "NPY array of bool samples")
    expect_refusal("complex", save("c.npy", np.zeros((2, 2), np.complex64)),
                   "NPY array of complex64 samples: korvind reads real images")
    expect_refusal("1-D", save("1d.npy", np.zeros(5, "u2")), "NPY array of 1 dimension (5,)")
    with open(path("o.npy"), "wb") as out:
        np.save(out, np.array([[None, 1]], dtype=object), allow_pickle=True)
    expect_refusal("objects", path("o.npy"), "NPY array of Python objects")
    fortran_stack = np.asfortranarray(random_array((3, 4, 5), "<u2"))
    expect_refusal("3-D Fortran order", save("f3.npy", fortran_stack),
                   "NPY array of 3 dimensions in Fortran order: its frames cannot be read one "
                   "at a time; save it in C order (np.ascontiguousarray(a))")
    fixed = np.ascontiguousarray(fortran_stack)
    expect_images("3-D after the remedy", save("f3c.npy", fixed), list(fixed))
    frames = random_array((10, 4, 6), "<u2")
    whole = open(save("cut.npy", frames), "rb").read()
    with open(path("cut.npy"), "wb") as out:
        out.write(whole[:len(whole) - 6 * 48 - 20])
    expect_refusal("3-D cut in its fourth frame", path("cut.npy"),
                   "row 3 of 4: truncated after frame 3 of 10: input ends before the end of the row",
                   images_before=3)


def tifffile_cases():
    import tifffile

    def write(name, data, **options):
        options.setdefault("photometric", "minisblack")
        tifffile.imwrite(path(name), data, **options)
        return path(name)

    for kind in ("u1", "u2", "u4", "f4", "f8"):
        for order in "<>":
            for bigtiff in (False, True):
                a = random_array((7, 5), kind)
                expect_images(f"tifffile {kind} {order} bigtiff={bigtiff}",
                              write("a.tif", a, byteorder=order, bigtiff=bigtiff), [a])
    stack = random_array((4, 6, 5), "u2")
    expect_images("3-D stack as pages", write("stack.tif", stack), list(stack))
    pages = [random_array((6, 5), "u2"), random_array((3, 9), "f4"), random_array((1, 1), "u1")]
    with tifffile.TiffWriter(path("mixed.tif"), byteorder=">") as t:
        for p in pages:
            t.write(p, photometric="minisblack")
    expect_images("pages of different sizes and types", path("mixed.tif"), pages)
    big = random_array((21, 37), "u2")
    expect_images("tiles", write("tiles.tif", big, tile=(16, 16)), [big])
    expect_images("tiles, Deflate", write("tz.tif", big, tile=(16, 16), compression="zlib"), [big])
    floats = random_array((21, 37), "f4")
    for compression in ("zlib", "lzma", "zstd", "lzw", "packbits"):
        try:
            name = write("c.tif", big, compression=compression, predictor=compression != "packbits")
            expect_images(f"compression {compression}", name, [big])
            expect_images(f"compression {compression}, floats",
                          write("cf.tif", floats, compression=compression), [floats])
        except KeyError as e:
            # Debian's tifffile encodes these only with imagecodecs.
            print(f"skip compression {compression}: tifffile cannot write it here ({e})")
    white = random_array((4, 6), "u2")
    expect_images("min-is-white, samples as stored", write("w.tif", white, photometric="miniswhite"), [white])
    expect_images("standard input that is a file", "-", list(stack), stdin=open(path("stack.tif"), "rb"))

    rgb = random_array((4, 6, 3), "u1")
    expect_refusal("RGB", write("rgb.tif", rgb, photometric="rgb"), "colour TIFF: 3 samples per pixel")
    expect_refusal("int16", write("i.tif", np.zeros((2, 3), np.int16)), "TIFF of signed 16-bit integer samples")
    expect_refusal("float16", write("h.tif", np.zeros((2, 3), np.float16)), "TIFF of 16-bit float samples")
    expect_refusal("bitmap", write("bool.tif", np.zeros((2, 16), bool)), "bitmap TIFF (1 bit per sample)")
    colormap = np.zeros((3, 256), np.uint16)
    expect_refusal("palette", write("p.tif", np.zeros((2, 3), np.uint8), photometric="palette",
                                    colormap=colormap), "palette TIFF")
    with open(path("stack.tif"), "rb") as piped:
        cat = subprocess.Popen(["cat"], stdin=piped, stdout=subprocess.PIPE)
        expect_refusal("TIFF through a pipe", "-", "TIFF is read from a file, not a pipe: give the file name",
                       stdin=cat.stdout)
        cat.wait()
    # Each page's directory before its samples, then the file cut in page 3.
    parts = [random_array((16, 16), "u2") for _ in range(5)]
    with tifffile.TiffWriter(path("sep.tif")) as t:
        for p in parts:
            t.write(p, contiguous=False, photometric="minisblack")
    with tifffile.TiffFile(path("sep.tif")) as t:
        third = t.pages[2].dataoffsets[0]
    whole = open(path("sep.tif"), "rb").read()
    with open(path("sep_cut.tif"), "wb") as out:
        out.write(whole[:third + 100])
    expect_refusal("cut in page 3", path("sep_cut.tif"),
                   "truncated after page 2: page 3 ends past the end of the file", images_before=2)


{"numpy": numpy_cases, "tifffile": tifffile_cases}[client]()
for f in failures:
    print("FAIL", f)
print(f"{client}: {len(failures)} failed")
sys.exit(1 if failures else 0)
