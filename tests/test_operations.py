"""Each operation of the four modules is declared once (its parameters with
their types and defaults, its result type); the binder's names and defaults,
the text signature and the stub's types all come from that declaration.

These tests hold the declarations to what the runtime binds and the stubs
write."""
import ast
import importlib
import inspect

import pytest

MODULES = ("data", "quote", "trade", "strategy")


def public_operations():
    """(module, qualname, function) of the public methods and functions."""
    out = []
    for short in MODULES:
        mod = importlib.import_module("norvane." + short)
        for name, value in vars(mod).items():
            if isinstance(value, type) and value.__module__ == mod.__name__:
                for attr, member in vars(value).items():
                    fn = getattr(member, "__func__", member)
                    if callable(fn) and (not attr.startswith("_") or attr == "__init__") \
                            and not hasattr(fn, "__wrapped__"):
                        out.append((mod, "%s.%s" % (value.__qualname__, attr), fn))
    return out


OPERATIONS = public_operations()


@pytest.mark.parametrize("mod, qualname, fn", OPERATIONS, ids=[q for _, q, _ in OPERATIONS])
def test_each_public_operation_is_declared_as_it_is_bound(mod, qualname, fn):
    declared = mod.__operation_types__.get(qualname)
    assert declared is not None, "%s has no declaration" % qualname
    params, result = declared
    runtime = [p for p in inspect.signature(fn).parameters.values() if p.name != "self"]
    names = ["**" + p.name if p.kind is p.VAR_KEYWORD else p.name for p in runtime]
    assert [name for name, _ in params] == names
    for _, text in list(params) + [("", result)]:
        ast.parse(text, mode="eval")  # a type the stub can carry


@pytest.mark.parametrize("short", MODULES)
def test_the_stubs_carry_the_declared_types(short):
    mod = importlib.import_module("norvane." + short)
    path = mod.__file__.rsplit("/", 1)[0] + "/%s.pyi" % short
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    seen = 0
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        for fn in node.body:
            declared = isinstance(fn, ast.FunctionDef) and mod.__operation_types__.get(node.name + "." + fn.name)
            if not declared:
                continue
            seen += 1
            params, result = declared
            args = [a for a in fn.args.posonlyargs + fn.args.args if a.arg != "self"]
            stub = {a.arg: ast.dump(a.annotation) for a in args if a.annotation is not None}
            if fn.args.kwarg is not None and fn.args.kwarg.annotation is not None:
                stub["**" + fn.args.kwarg.arg] = ast.dump(fn.args.kwarg.annotation)
            assert stub == {name: ast.dump(ast.parse(t, mode="eval").body) for name, t in params}, fn.name
            assert ast.dump(fn.returns) == ast.dump(ast.parse(result, mode="eval").body), fn.name
    assert seen > 0
