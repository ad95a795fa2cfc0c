"""Writes a typed stub (.pyi) beside every extension module of an installed
varnex tree, with nanobind's stub generator.

    python scripts/stubgen.py PREFIX [--source python]

PREFIX holds the installed `varnex` package (a staged tree, or the wheel's
root while scikit-build-core installs into it). The modules are imported from
a private copy of PREFIX/varnex completed with the pure-Python files of
`--source` (a wheel build installs those separately), so the tree that is
being installed is the one described, never another varnex on the path.

What differs from nanobind's own output:
- Record types (C-level types made from a field table) list each field with
  the type their `__annotations__` give (any value when they give none), and
  their constructor with the parameters of their text signature, and the
  text form, equality and "no hash" of data records as typed declarations;
  their orderings, which always refuse, are left out.
- A value a binding hands back as a plain Python object (`-> object`) is
  `Any`: its type depends on the data, and `object` would refuse every use.
- A method bound the interpreter's way (the entry object's relays) is an
  instance method, not the static method nanobind's output makes of it.
- A class whose instances keep attributes in their own dictionary (callback
  slots, clients, settings set in the constructor) declares them: the type
  its `__annotations__` give, else the type of a varnex object found there,
  otherwise any value. They are read from one instance made without
  arguments.
"""
import argparse
import contextlib
import importlib
import importlib.machinery
import inspect
import io
import os
import re
import shutil
import sys
import tempfile
import types
from pathlib import Path

from nanobind.stubgen import StubGen

ORDERINGS = {"__lt__", "__le__", "__gt__", "__ge__"}
# The slots a data record fills, as typed declarations.
RECORD_DUNDERS = {
    "__repr__": ["def __repr__(self) -> str: ..."],
    "__eq__": ["def __eq__(self, other: object, /) -> bool: ..."],
    "__ne__": ["def __ne__(self, other: object, /) -> bool: ..."],
    "__hash__": ["__hash__: ClassVar[None]  # type: ignore[assignment]"],
}


def is_record_type(tp) -> bool:
    return isinstance(tp, type) and type(tp) is type and tp.__module__.partition(".")[0] == "varnex"


def instance_attributes(tp) -> dict:
    """The public attributes a new instance of a varnex class keeps in its own
    dictionary (those its class does not declare), when the class makes one
    without arguments."""
    if (type(tp) is type or tp.__module__.partition(".")[0] != "varnex" or "__dict__" not in tp.__dict__):
        return {}
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            obj = tp()
    except Exception:
        return {}
    own = getattr(obj, "__dict__", {})
    return {k: v for k, v in own.items() if not k.startswith("_") and not hasattr(tp, k)}


def is_method_descriptor(value) -> bool:
    tp = type(value)
    return tp.__module__ == "varnex" and tp.__name__ == "method"


HASH_NONE = re.compile(r"^( *)__hash__: None = None$", re.M)


class VarnexStubGen(StubGen):
    def put(self, value, name=None, parent=None):
        if name and isinstance(parent, type) and is_method_descriptor(value):
            # A method bound the interpreter's way: declared as the function it wraps.
            value = value.__get__(None, parent)
        if name and is_record_type(parent):
            if isinstance(value, (types.MemberDescriptorType, types.GetSetDescriptorType)):
                self.write_ln(f"{name}: {self.annotation(parent, name)}")
                self.write("\n")
                return
            if name == "__init__":
                self.put_record_init(parent)
                return
            if name in ORDERINGS:
                return
            if name in RECORD_DUNDERS and parent.__dict__.get(name) is value:
                for line in RECORD_DUNDERS[name]:
                    self.write_ln(line.replace("ClassVar", self.bind("typing", "ClassVar")))
                self.write("\n")
                return
        super().put(value, name, parent)

    def apply_pattern(self, query, value):
        # The end of a class body: declare what its instances carry in their
        # own dictionary (callback slots, clients, settings).
        if query.endswith(".__suffix__") and self.stack and isinstance(self.stack[-1], type):
            self.put_instance_attributes(self.stack[-1])
        return super().apply_pattern(query, value)

    def put_instance_attributes(self, tp):
        declared = tp.__dict__.get("__annotations__", {})
        for name, value in instance_attributes(tp).items():
            vt = type(value)
            if isinstance(declared.get(name), str):
                ann = self.simplify_types(declared[name])  # the class declares it (callback slots, settings)
            elif value is None or vt.__module__.partition(".")[0] != "varnex" or is_record_type(vt):
                ann = self.bind("typing", "Any")  # a slot the caller fills, or a value of any kind
            else:
                ann = self.type_str(vt)
            self.write_ln(f"{name}: {ann}")
            self.write("\n")

    def annotation(self, tp, field: str) -> str:
        ann = tp.__dict__.get("__annotations__", {}).get(field)
        return ann if isinstance(ann, str) else self.bind("typing", "Any")

    def put_record_init(self, tp):
        try:
            sig = inspect.signature(tp)
        except (TypeError, ValueError):  # the constructor does not say
            self.write_ln("def __init__(self, *args: Any, **kwargs: Any) -> None: ...".replace(
                "Any", self.bind("typing", "Any")))
            self.write("\n")
            return
        params = ["self"]
        for p in sig.parameters.values():
            text = f"{p.name}: {self.annotation(tp, p.name)}"
            if p.default is not inspect.Parameter.empty:
                text += " = ..."
            params.append(text)
        self.write_ln(f"def __init__({', '.join(params)}) -> None: ...")
        self.write("\n")


def extension_modules(root: Path):
    """(module name, file) of every extension module under root/varnex."""
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    for path in sorted((root / "varnex").rglob("*")):
        rel = path.relative_to(root)
        if rel.parts[1:2] == ("_libs",) or not path.name.endswith(suffixes):
            continue
        leaf = path.name.split(".")[0]
        yield ".".join(rel.parts[:-1] + (leaf,)), rel.parent / (leaf + ".pyi")


def mirror(prefix: Path, source: Path | None, into: Path):
    """Copies PREFIX/varnex into `into` (hard links where possible, so the
    modules' $ORIGIN-relative library path still holds) and adds the source
    tree's files that the prefix lacks."""
    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    shutil.copytree(prefix / "varnex", into / "varnex", copy_function=link)
    if source is not None:
        for path in (source / "varnex").rglob("*.py"):
            dst = into / path.relative_to(source)
            if not dst.exists():
                dst.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, dst)


RETURNS_OBJECT = re.compile(r"-> object(?=:)")
# A method bound the interpreter's way is written as the function it wraps,
# which the generator takes for a static method: it is an instance method.
STATIC_SELF = re.compile(r"^( *)@staticmethod\n(?=\1def \w+\(self[,)])", re.M)


def generate(prefix: Path, source: Path | None) -> list[Path]:
    written = []
    with tempfile.TemporaryDirectory(prefix="varnex-stubs-") as tmp:
        mirror(prefix, source, Path(tmp))
        sys.path.insert(0, tmp)
        cwd = os.getcwd()
        os.chdir(tmp)  # whatever a constructor writes stays out of the tree
        os.environ["NB_STUBGEN"] = "1"
        for name, rel in extension_modules(prefix):
            module = importlib.import_module(name)
            sg = VarnexStubGen(module=module, quiet=True, output_file=prefix / rel)
            sg.put(module)
            any_ = sg.bind("typing", "Any")
            classvar = sg.bind("typing", "ClassVar")
            text = RETURNS_OBJECT.sub(f"-> {any_}", sg.get())
            text = HASH_NONE.sub(rf"\1__hash__: {classvar}[None]  # type: ignore[assignment]", text)
            text = STATIC_SELF.sub("", text)
            (prefix / rel).write_text(text, encoding="utf-8")
            written.append(prefix / rel)
        sys.path.remove(tmp)
        os.chdir(cwd)
    return written


def main():
    ap = argparse.ArgumentParser(description=__doc__.partition("\n\n")[0])
    ap.add_argument("prefix", type=Path, help="directory that holds the installed varnex package")
    ap.add_argument("--source", type=Path, help="directory that holds the package's pure-Python files")
    a = ap.parse_args()
    written = generate(a.prefix.resolve(), a.source.resolve() if a.source else None)
    print(f"stubs: {len(written)} modules under {a.prefix}")


if __name__ == "__main__":
    main()
