"""Each operation of the four modules is declared once (its parameters with
their types and defaults, its result type); the binder's names and defaults,
the text signature and the stub's types all come from that declaration.

These tests hold the declarations to what the runtime binds, to what the
stubs write, and to the parameter names of the C++ functions bound to them."""
import ast
import collections
import importlib
import inspect
import os
import re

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


# -- the bound functions' parameter names against their declarations --------------
#
# The compiler checks only that a bound function takes one Arg per declared
# parameter; two of them swapped or one renamed in a definition would still
# build and bind the caller's arguments to the wrong names. So the sources
# are read: every def_op<&fn, DECL> and fast_op<&fn, DECL> is found, DECL's
# parameter names are read from its Op, and every prototype and definition
# of fn (a function of Args only, of the declared arity, in the binding's
# module or in src/common) must name its parameters as DECL does, in order.
#
# A method's first parameter is `Arg self`; a fast_op function's first is an
# unnamed Arg (the function object's own self, null). A name may be written
# as a comment (`Arg /*flag*/`, unused) or end in "_" (`Arg codes_`: the body
# keeps its converted value under the plain name). A function bound to
# several declarations (a template that serves several callbacks) must carry
# the names those declarations share; where they differ it is generic.

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
_TOKEN = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//[^\n]*|/\*.*?\*/', re.S)


def _without_line_comments(text):
    """text without its // comments; string literals and /* */ kept."""
    return _TOKEN.sub(lambda m: "" if m.group(0).startswith("//") else m.group(0), text)


def _sources():
    """{path relative to src: text without // comments}"""
    out = {}
    for folder, _, files in os.walk(SRC):
        for name in files:
            if name.endswith((".cpp", ".hpp")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    out[os.path.relpath(path, SRC)] = _without_line_comments(f.read())
    return out


def _module_of(path):
    return path.split(os.sep)[0]


def _balanced(text, start, open_, close):
    """The index just past the bracket that closes the one at start."""
    depth = 0
    for m in re.compile(r'"(?:\\.|[^"\\])*"|/\*.*?\*/|[%s%s]' % (re.escape(open_), re.escape(close)), re.S) \
            .finditer(text, start):
        if m.group(0) == open_:
            depth += 1
        elif m.group(0) == close:
            depth -= 1
            if depth == 0:
                return m.end()
    raise AssertionError("unbalanced %s at %d" % (open_, start))


def _depth_split(body):
    """The top-level fields of an initializer's body (without its outer braces)."""
    fields, depth, start = [], 0, 0
    for m in re.finditer(r'"(?:\\.|[^"\\])*"|[{}(),]', body):
        t = m.group(0)
        if t in "{(":
            depth += 1
        elif t in "})":
            depth -= 1
        elif t == "," and depth == 0:
            fields.append(body[start:m.start()].strip())
            start = m.end()
    fields.append(body[start:].strip())
    return [f for f in fields if f]


_OP = re.compile(r"\bOp<\s*(\d+)\s*(?:,\s*(true|false)\s*)?>\s+(\w+)\s*\{")


def declarations(sources):
    """{(module, DECL): (operation name, [parameter names, "**name" for **kwargs])}"""
    out = {}
    for path, text in sources.items():
        for m in _OP.finditer(text):
            end = _balanced(text, m.end() - 1, "{", "}")
            fields = _depth_split(text[m.end():end - 1])
            params = _depth_split(fields[1][1:-1])
            names = [re.match(r'\{\s*"(\w+)"', p).group(1) for p in params]
            assert len(names) == int(m.group(1)), "%s: %s lists %d parameters" % (path, m.group(3), len(names))
            if m.group(2) == "true":
                kwargs = re.fullmatch(r'"(\w+)"', fields[5]).group(1) if len(fields) > 5 else "kwargs"
                names.append("**" + kwargs)
            key = (_module_of(path), m.group(3))
            assert key not in out, "%s declared twice in %s" % key
            out[key] = (re.fullmatch(r'"(\w+)"', fields[0]).group(1), names)
    return out


_BINDING = re.compile(r"\b(def_op|fast_op)<\s*&\s*([\w:]+?)\s*(?:<[^<>]*>)?\s*,\s*([\w:]+)\s*>")


def bindings(sources):
    """[(path, form, function, declaration key)] of every def_op / fast_op in src."""
    out = []
    for path, text in sources.items():
        if path == os.path.join("common", "fast_method.hpp"):
            continue  # the binder itself
        found = list(_BINDING.finditer(text))
        assert len(found) == len(re.findall(r"\b(?:def_op|fast_op)<", text)), \
            "%s: a def_op / fast_op this check does not read" % path
        for m in found:
            form, fn, decl = m.groups()
            parts = decl.split("::")
            module = parts[-3] if len(parts) >= 3 else _module_of(path)
            out.append((path, form, fn.split("::")[-1], module, parts[-1]))
    return out


def resolve(decls, module, name):
    """The declaration a binding in module names: its module's own, else
    common's (ws_events, brought in by a using-declaration)."""
    for home in (module, "common"):
        if (home, name) in decls:
            return decls[(home, name)]
    raise AssertionError("no declaration %s for module %s" % (name, module))


_PARAM = re.compile(r"^(?:\[\[maybe_unused\]\]\s*)?Arg(?:\s+(\w+)|\s*/\*\s*(\w+)\s*\*/)?$")


def signatures(sources, module, fn):
    """[(path, is_definition, [parameter names, "" for an unnamed one])] of
    the functions named fn, in module or common, that take only Args."""
    out = []
    for path, text in sources.items():
        if _module_of(path) not in (module, "common"):
            continue
        for m in re.finditer(r"\b%s\s*\(" % re.escape(fn), text):
            end = _balanced(text, m.end() - 1, "(", ")")
            params = [p.strip() for p in text[m.end():end - 1].split(",")]
            parsed = [_PARAM.match(p) for p in params]
            if not params or not all(parsed):
                continue  # a call, or another function
            after = text[end:].lstrip()
            if not after.startswith(("{", ";")):
                continue
            out.append((path, after.startswith("{"), [p.group(1) or p.group(2) or "" for p in parsed]))
    return out


def _same(written, declared):
    return written == declared or written == declared + "_"


def name_mismatches(sources):
    """What differs between the bound functions and their declarations."""
    decls = declarations(sources)
    groups = collections.defaultdict(list)  # (module, fn, form) -> [declared names]
    for path, form, fn, module, decl in bindings(sources):
        names = [n.lstrip("*") for n in resolve(decls, module, decl)[1]]
        groups[(_module_of(path), fn, form)].append(names)
    problems = []
    for (module, fn, form), declared in sorted(groups.items()):
        arity = len(declared[0]) + 1
        assert all(len(d) + 1 == arity for d in declared), fn
        # a name the declarations share, else None (a generic parameter)
        shared = [names[0] if len(set(names)) == 1 else None for names in zip(*declared)]
        expected = ["self" if form == "def_op" else ""] + shared
        found = [s for s in signatures(sources, module, fn) if len(s[2]) == arity]
        if not any(is_def for _, is_def, _ in found):
            problems.append("%s/%s: no definition found" % (module, fn))
        for path, is_def, written in found:
            for i, (w, e) in enumerate(zip(written, expected)):
                ok = w == e if i == 0 else e is None or _same(w, e)
                if not ok:
                    problems.append("%s: %s(%s), declared (%s)" % (
                        path, fn, ", ".join(written), ", ".join("?" if x is None else x for x in expected)))
                    break
    return problems


def test_bound_functions_name_their_parameters_as_declared():
    assert name_mismatches(_sources()) == []


def test_the_source_reader_sees_what_the_modules_bind():
    # Each declaration read from the sources for a binding is one that a
    # module records at run time (name and parameters).
    sources = _sources()
    decls = declarations(sources)
    bound = bindings(sources)
    assert len(bound) > 100
    runtime = set()
    for short in MODULES:
        for qualname, (params, _) in importlib.import_module("norvane." + short).__operation_types__.items():
            runtime.add((qualname.rsplit(".", 1)[-1], tuple(n for n, _ in params)))
    read = {(name, tuple(params)) for name, params in (resolve(decls, m, d) for _, _, _, m, d in bound)}
    assert read - runtime == set()


def _swap_first_two(text, fn):
    m = re.search(r"\b%s\(Arg self, Arg (\w+), Arg (\w+)" % fn, text)
    return text[:m.start()] + "%s(Arg self, Arg %s, Arg %s" % (fn, m.group(2), m.group(1)) + text[m.end():]


@pytest.mark.parametrize("path, edit, expected", [
    # two parameters swapped in a definition
    (os.path.join("data", "bars.cpp"), lambda t: _swap_first_two(t, "get_price"), "get_price(self, start_date"),
    # one renamed in a header's prototype
    (os.path.join("data", "data_api.hpp"), lambda t: t.replace("Arg start_date", "Arg begin_date", 1),
     "begin_date"),
    # self spelled another way
    (os.path.join("data", "bars.cpp"), lambda t: t.replace("get_price(Arg self,", "get_price(Arg me,", 1),
     "get_price(me"),
    # a shared name of a template bound to several declarations
    (os.path.join("strategy", "listeners.cpp"), lambda t: t.replace("trigger(Arg self, Arg ctx,",
                                                                     "trigger(Arg self, Arg context,", 1),
     "trigger(self, context"),
])
def test_name_check_catches_drift(path, edit, expected):
    sources = _sources()
    changed = edit(sources[path])
    assert changed != sources[path]
    sources[path] = changed
    problems = name_mismatches(sources)
    assert any(expected in p for p in problems), problems
