"""The typed stubs installed beside the extension modules, and the runtime
type information of records that they are made from."""
import ast
import importlib
import importlib.machinery
import inspect
import os
import shutil
import subprocess
import sys
import types
import typing
from pathlib import Path

import pytest

import varnex

PACKAGE = Path(varnex.__file__).parent


def extension_modules():
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    for path in sorted(PACKAGE.rglob("*")):
        rel = path.relative_to(PACKAGE.parent)
        if "_libs" not in rel.parts and path.name.endswith(suffixes):
            yield ".".join(rel.parts[:-1] + (path.name.split(".")[0],)), path.with_name(path.name.split(".")[0] + ".pyi")


MODULES = list(extension_modules())


def stub_classes(stub: Path):
    """Class name -> {declared name: annotation text or 'def'} of a stub file."""
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    out = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                names = {}
                for item in node.body:
                    if isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                        names[item.target.id] = ast.unparse(item.annotation)
                    elif isinstance(item, ast.FunctionDef):
                        names[item.name] = item
                out[prefix + node.name] = names
                visit(node.body, prefix + node.name + ".")
    visit(tree.body, "")
    return out


def test_every_extension_module_has_a_stub_and_the_package_is_typed():
    assert (PACKAGE / "py.typed").exists()
    assert len(MODULES) > 30
    missing = [name for name, stub in MODULES if not stub.exists()]
    assert missing == []


@pytest.mark.parametrize("name,stub", MODULES, ids=[m for m, _ in MODULES])
def test_stub_declares_every_record_field(name, stub):
    classes = stub_classes(stub)
    module = importlib.import_module(name)
    for attr, tp in vars(module).items():
        if not (isinstance(tp, type) and type(tp) is type and tp.__module__ == name):
            continue  # records are plain C-level types made in their own module
        fields = [k for k, v in vars(tp).items()
                  if isinstance(v, (types.MemberDescriptorType, types.GetSetDescriptorType))]
        declared = classes[tp.__qualname__]
        hints = tp.__dict__.get("__annotations__", {})
        for field in fields:
            assert field in declared, f"{name}.{attr}.{field}"
            assert declared[field] == hints.get(field, "Any"), f"{name}.{attr}.{field}"
        assert not {"__lt__", "__gt__"} & set(declared)


@pytest.mark.parametrize("module,record,signature,hints", [
    ("varnex.quote.hometicks", "DTickDataTrade", "(data)",
     {"commodityid": str, "matchprice": float, "matchquantity": int, "matchpricedata": list[float],
      "matchqtydata": list[int]}),
    ("varnex.quote.abroadticks", "FTickDataTrade", "(contract, data)", {}),
    ("varnex.quote.hometicks", "BarData", "()", {"productId": str, "open": float, "volume": int}),
    ("varnex.product.homeline", "Homeline", "(data)", {}),
])
def test_record_types_tell_their_constructor_and_field_types(module, record, signature, hints):
    tp = getattr(importlib.import_module(module), record)
    assert str(inspect.signature(tp)) == signature
    got = typing.get_type_hints(tp)
    assert {k: got[k] for k in hints} == hints
    assert tp.__doc__ and "--" not in tp.__doc__  # the signature is not part of the documentation


def test_stub_of_the_entry_class_lists_its_clients_and_callback_slots():
    classes = stub_classes(PACKAGE / "varnex.pyi")
    varnex_class = classes["Varnex"]
    assert varnex_class["homedeal"].endswith("Homedeal")
    assert varnex_class["on_error"] == "Callable[[str], object] | None"
    assert isinstance(varnex_class["homedeal_on_error"], ast.FunctionDef)


CLIENTS = [("varnex.varnex", "Varnex"), ("varnex.trade.homedeal", "Homedeal"),
           ("varnex.trade.abroaddeal", "Abroaddeal"), ("varnex.quote.homefeed", "Homefeed"),
           ("varnex.quote.abroadfeed", "Abroadfeed"), ("varnex.quote.equityfeed", "Equityfeed"),
           ("varnex.account.homeledger", "Homeledger"), ("varnex.account.abroadledger", "Abroadledger")]


def stub_of(module):
    return next(stub for name, stub in MODULES if name == module)


@pytest.mark.parametrize("module,name", CLIENTS, ids=[c for _, c in CLIENTS])
def test_every_public_client_method_says_what_it_takes_and_gives(module, name):
    cls = getattr(importlib.import_module(module), name)
    declared = stub_classes(stub_of(module))[name]
    methods = [k for k, v in vars(cls).items() if not k.startswith("_") and callable(v)]
    assert len(methods) >= 5
    for method in methods:
        doc = getattr(cls, method).__doc__ or ""
        # the documentation beyond the signature line that the binding puts first
        text = doc.split("\n\n", 1)[1] if doc.startswith(method + "(") else doc
        assert text.strip(), f"{name}.{method} has no documentation"
        fn = declared[method]
        assert isinstance(fn, ast.FunctionDef), f"{name}.{method}"
        assert fn.returns is not None and "Any" not in ast.unparse(fn.returns), f"{name}.{method}"
        params = fn.args.args[1:] + fn.args.kwonlyargs
        assert all(a.annotation is not None and "Any" not in ast.unparse(a.annotation) for a in params), \
            f"{name}.{method}"
        assert fn.args.vararg is None and fn.args.kwarg is None, f"{name}.{method}"


@pytest.mark.parametrize("module,name", CLIENTS, ids=[c for _, c in CLIENTS])
def test_callback_slots_are_typed(module, name):
    declared = stub_classes(stub_of(module))[name]
    slots = [k for k in declared if k.startswith("on_")]
    assert "on_error" in slots
    for slot in slots:
        fn = declared[slot]  # a declared attribute, or a property's setter (its last definition)
        if isinstance(fn, ast.FunctionDef):
            args = fn.args.posonlyargs + fn.args.args
            ann = ast.unparse(args[1].annotation)
        else:
            ann = fn
        assert ann.startswith(("Callable[[", "varnex.callbacks.")) and ann.endswith(" | None"), f"{name}.{slot}: {ann}"


def test_records_type_their_fields():
    # every field of every record type has a type, and the names resolve
    for module, _ in MODULES:
        mod = importlib.import_module(module)
        for attr, tp in vars(mod).items():
            if not (isinstance(tp, type) and type(tp) is type and tp.__module__ == module):
                continue
            fields = [k for k, v in vars(tp).items()
                      if isinstance(v, (types.MemberDescriptorType, types.GetSetDescriptorType))
                      and not k.startswith("__")]
            hints = typing.get_type_hints(tp)
            assert set(fields) <= set(hints), f"{module}.{attr}"
            if attr.endswith("Response"):
                assert hints.get("ok", hints.get("issend")) is bool, f"{module}.{attr}"


def test_scripts_type_check_strictly(tmp_path):
    # What a caller's script sees: the typing check's results and callback
    # slots under mypy --strict, against the package's stubs.
    pytest.importorskip("mypy")
    check = Path(__file__).with_name("typing_check.py")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                        "--config-file", os.devnull, str(check)],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr


def test_stubs_type_check(tmp_path):
    pytest.importorskip("mypy")
    # The stubs checked as sources of their own (an installed package's are
    # taken on trust): the package's typed files copied out of its tree.
    for path in PACKAGE.rglob("*"):
        if path.suffix in (".pyi", ".py") or path.name == "py.typed":
            dst = tmp_path / path.relative_to(PACKAGE.parent)
            dst.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(path, dst)
    env = dict(os.environ, MYPYPATH=str(tmp_path))
    r = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
                        "--config-file", os.devnull, "-p", "varnex"],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
