#!/usr/bin/env python3
"""Worst-case stack depth of a linked firmware image's entry points.

Sums the largest frames along every call chain that starts at an entry
point and fails when the deepest one, plus a margin for an exception entry
(the processor pushes 32 bytes without floating-point context), does not
fit the stack.

Frames and calls come from two sources:
  - the call-graph files (.ci) that the compiler writes next to each object
    given on the command line when it runs with -fcallgraph-info=su: exact
    frame sizes of compiled functions after inlining;
  - the image's disassembly, for every function without such a file
    (assembly, driver operations, compiler support routines): the frame is
    the sum of everything the function pushes or subtracts from sp
    anywhere in its body, which can only overstate it.

Calls that assembly code makes after setting sp itself (msr msp) run on
the stack it has set up: a function among them is checked as a chain of its
own, and an indirect jump there (into the application) is not followed.

A function whose frame cannot be bounded (dynamic allocation, sp loaded
from a register), a recursive call chain, or a call that resolves to
nothing is an error. An indirect call counts as INDIRECT bytes when
--indirect is given (for routines reached through the ROM's table) and is
an error otherwise.

usage: check-stack.py --elf IMAGE.elf (--stack BYTES | --stack-symbol SYM)
                      [--margin BYTES] [--indirect BYTES] --entry NAME...
                      [OBJECT...]
An entry NAME is a symbol, or the plain name of a C++ function (UARTCharPut)
when exactly one function of the image has that name.
Tools: $OBJDUMP (default arm-none-eabi-objdump), $CXXFILT for the names in
the report (default: the c++filt next to objdump, if there is one).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

PROGRAM = "check-stack"
INDIRECT = ("indirect", "call")


class StackError(Exception):
    pass


def read_call_graph(ci_path):
    """Nodes {title: (bytes, bounded)} defined in one .ci file, and its edges."""
    with open(ci_path, encoding="utf-8") as f:
        text = f.read()
    nodes = {}
    edges = []
    for m in re.finditer(r'node: \{ title: "([^"]*)" label: "([^"]*)"', text):
        title, label = m.group(1), m.group(2)
        usage = re.search(r"\\n(\d+) bytes \(([a-z,]+)\)", label)
        if usage:
            qualifiers = usage.group(2).split(",")
            bounded = "dynamic" not in qualifiers or "bounded" in qualifiers
            nodes[title] = (int(usage.group(1)), bounded)
    for m in re.finditer(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"', text):
        edges.append((m.group(1), m.group(2)))
    return nodes, edges


def symbol_of(title):
    """A .ci title is the assembler name, prefixed by its file for a local."""
    return title.rsplit(":", 1)[-1]


PUSH_RE = re.compile(r"^(push|push\.w|stmdb|stmdb\.w|stmfd|vpush|vstmdb)\s+(sp!,\s*)?\{([^}]*)\}")
SUB_SP_RE = re.compile(r"^(sub|sub\.w|subw|subs)\s+sp,\s*(sp,\s*)?#(\d+)")
STR_PRE_RE = re.compile(r"^(str|str\.w)\s+\w+,\s*\[sp,\s*#-(\d+)\]!")
BRANCH_RE = re.compile(r"^(bl|b(?:eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?)(?:\.[nw])?"
                       r"\s+([0-9a-f]+)\s+<([^>]+)>")
MSR_SP_RE = re.compile(r"^msr\s+(msp|psp),", re.IGNORECASE)
INDIRECT_RE = re.compile(r"^(blx|bx)\s+(r\d+|ip|fp|sl|sb)\b")
SP_WRITE_RE = re.compile(r"^(mov|mov\.w|sub|sub\.w|add|add\.w|ldr|ldr\.w)\s+sp,")


def register_bytes(registers):
    total = 0
    for part in registers.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            first, last = part.split("-")
            count = int(last[1:]) - int(first[1:]) + 1
            width = 8 if first.startswith("d") else 4
        else:
            count = 1
            width = 8 if part.startswith("d") else 4
        total += count * width
    return total


def read_disassembly(objdump, elf):
    """Functions of the image: {address: {name, frame, bounded, calls}}."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True,
                         capture_output=True, text=True).stdout
    functions = {}
    current = None
    for line in out.splitlines():
        head = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
        if head:
            current = {"name": head.group(2), "frame": 0, "bounded": True, "calls": [], "fresh": []}
            functions[int(head.group(1), 16)] = current
            continue
        insn = re.match(r"^\s*[0-9a-f]+:\s+(.*)$", line)
        if current is None or not insn:
            continue
        text = insn.group(1).split(";")[0].split("@")[0].strip()
        # After a stack switch the code runs on the stack it has just set up.
        calls = current["fresh"] if current.get("switched") else current["calls"]
        if MSR_SP_RE.match(text):
            current["switched"] = True
            continue
        push = PUSH_RE.match(text)
        if push and (push.group(1) in ("push", "push.w", "vpush") or push.group(2)):
            current["frame"] += register_bytes(push.group(3))
            continue
        sub = SUB_SP_RE.match(text)
        if sub:
            current["frame"] += int(sub.group(3))
            continue
        pre = STR_PRE_RE.match(text)
        if pre:
            current["frame"] += int(pre.group(2))
            continue
        branch = BRANCH_RE.match(text)
        if branch:
            target = branch.group(3)
            if "+" in target or "-" in target:
                continue  # inside a function
            address = int(branch.group(2), 16)
            if branch.group(1) != "bl" and target == current["name"]:
                continue  # a loop on itself
            calls.append(address)
            continue
        if INDIRECT_RE.match(text):
            calls.append(INDIRECT)
            continue
        if SP_WRITE_RE.match(text) and not re.match(r"^add(\.w)?\s+sp,\s*(sp,\s*)?#", text):
            current["bounded"] = False
    return functions


def read_symbols(objdump, elf):
    """{name: [address, ...]} and {name: size} of the image's symbols."""
    out = subprocess.run([objdump, "-t", elf], check=True, capture_output=True, text=True).stdout
    addresses = {}
    sizes = {}
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+)\s.{7}\s(\S+)\s+([0-9a-f]+)\s+(\S+)$", line)
        if not m:
            continue
        address, size, name = int(m.group(1), 16), int(m.group(3), 16), m.group(4)
        sizes[name] = size
        addresses.setdefault(name, []).append(address & ~1)
    return addresses, sizes


class CallGraph:
    def __init__(self, ci_files, functions, symbols, indirect):
        self.functions = functions
        self.symbols = symbols
        self.indirect = indirect
        self.ci_nodes = {}
        self.ci_edges = {}
        local_names = {}
        for path in ci_files:
            nodes, edges = read_call_graph(path)
            self.ci_nodes.update(nodes)
            for title in nodes:
                if ":" in title:
                    local_names.setdefault(symbol_of(title), []).append(title)
            for source, target in edges:
                self.ci_edges.setdefault(source, []).append(target)
        # A local name maps back to its .ci node only where it is unique.
        self.local_titles = {name: titles[0] for name, titles in local_names.items() if len(titles) == 1}
        self.memo = {}
        # Functions entered on a stack that assembly code has just set up:
        # chains of their own.
        self.fresh = []

    def node_for_name(self, name):
        if name in self.ci_nodes:
            return ("ci", name)
        if name in self.local_titles:
            return ("ci", self.local_titles[name])
        addresses = [a for a in self.symbols.get(name, []) if a in self.functions]
        if len(addresses) == 1:
            return ("asm", addresses[0])
        if not addresses:
            raise StackError(f"no stack figure for {name}: not compiled with -fcallgraph-info "
                             "and not in the image")
        raise StackError(f"{name} names more than one function in the image")

    def node_for_address(self, address):
        name = self.functions[address]["name"]
        if name in self.ci_nodes:
            return ("ci", name)
        if name in self.local_titles and self.symbols.get(name) == [address]:
            return ("ci", self.local_titles[name])
        return ("asm", address)

    def switches(self, node):
        """The functions that an assembly root enters after setting sp."""
        if node[0] != "asm":
            return []
        return [a for a in self.functions[node[1]]["fresh"] if a in self.functions]

    def name(self, node):
        if node == INDIRECT:
            return "(indirect call)"
        kind, key = node
        return symbol_of(key) if kind == "ci" else self.functions[key]["name"]

    def frame_and_calls(self, node):
        kind, key = node
        if kind == "ci":
            frame, bounded = self.ci_nodes[key]
            if not bounded:
                raise StackError(f"{symbol_of(key)} has a frame of unbounded size")
            calls = []
            for target in self.ci_edges.get(key, []):
                calls.append(INDIRECT if target == "__indirect_call" else self.node_for_name(target))
            return frame, calls
        function = self.functions[key]
        if not function["bounded"]:
            raise StackError(f"{function['name']} sets sp in a way this check cannot bound")
        for target in function["fresh"]:
            if target in self.functions and self.node_for_address(target) not in self.fresh:
                self.fresh.append(self.node_for_address(target))
        calls = []
        for target in function["calls"]:
            if target == INDIRECT:
                calls.append(INDIRECT)
            elif target in self.functions:
                calls.append(self.node_for_address(target))
            else:
                raise StackError(f"{function['name']} calls 0x{target:08x}, which is no function")
        return function["frame"], calls

    def deepest(self, node, chain=()):
        """(bytes, [(node, frame), ...]) of the deepest chain from node."""
        if node == INDIRECT:
            if self.indirect is None:
                caller = self.name(chain[-1]) if chain else "?"
                raise StackError(f"{caller} makes an indirect call; give --indirect to allow it")
            return self.indirect, [(INDIRECT, self.indirect)]
        if node in self.memo:
            return self.memo[node]
        if node in chain:
            loop = " > ".join(self.name(n) for n in chain[chain.index(node):] + (node,))
            raise StackError(f"recursive call chain: {loop}")
        frame, calls = self.frame_and_calls(node)
        best = (0, [])
        for callee in calls:
            depth = self.deepest(callee, chain + (node,))
            if depth[0] > best[0]:
                best = depth
        result = (frame + best[0], [(node, frame)] + best[1])
        self.memo[node] = result
        return result


def demangler(objdump):
    tool = os.environ.get("CXXFILT")
    if not tool:
        guess = objdump[: -len("objdump")] + "c++filt" if objdump.endswith("objdump") else None
        tool = shutil.which(guess) if guess else None
        tool = tool or shutil.which("c++filt")
    if not tool:
        return lambda names: names

    def demangle(names):
        out = subprocess.run([tool], input="\n".join(names), check=True, capture_output=True,
                             text=True).stdout
        return out.splitlines() if len(out.splitlines()) == len(names) else names

    return demangle


def plain_to_symbol(name, symbols, demangle):
    """The symbol of an entry given by its plain C++ name, or the name itself."""
    if name in symbols:
        return name
    mangled = sorted(s for s in symbols if s.startswith("_Z"))
    matches = [m for m, d in zip(mangled, demangle(mangled)) if d.split("(", 1)[0] == name]
    if len(matches) > 1:
        raise StackError(f"{name} names more than one function in the image")
    return matches[0] if matches else name


def main():
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n")[0])
    parser.add_argument("--elf", required=True)
    size = parser.add_mutually_exclusive_group(required=True)
    size.add_argument("--stack", type=int, help="stack size in bytes")
    size.add_argument("--stack-symbol", help="symbol whose size is the stack's")
    parser.add_argument("--margin", type=int, default=32,
                        help="bytes kept free for an exception entry (default 32)")
    parser.add_argument("--indirect", type=int, help="bytes allowed for each indirect call")
    parser.add_argument("--entry", nargs="+", required=True, help="entry points")
    parser.add_argument("objects", nargs="*", help="objects compiled with -fcallgraph-info=su")
    args = parser.parse_args()

    objdump = os.environ.get("OBJDUMP", "arm-none-eabi-objdump")
    image = os.path.basename(args.elf)
    try:
        ci_files = []
        for obj in args.objects:
            ci = os.path.splitext(obj)[0] + ".ci"
            if not os.path.isfile(ci):
                raise StackError(f"no call graph {ci} for {obj}: compile it with -fcallgraph-info=su")
            ci_files.append(ci)
        functions = read_disassembly(objdump, args.elf)
        symbols, sizes = read_symbols(objdump, args.elf)
        stack = args.stack
        if args.stack_symbol:
            if args.stack_symbol not in sizes or sizes[args.stack_symbol] == 0:
                raise StackError(f"no sized symbol {args.stack_symbol} in the image")
            stack = sizes[args.stack_symbol]
        limit = stack - args.margin
        graph = CallGraph(ci_files, functions, symbols, args.indirect)
        demangle = demangler(objdump)

        worst = 0
        roots = [graph.node_for_name(plain_to_symbol(entry, symbols, demangle)) for entry in args.entry]
        done = []
        while len(done) < len(roots) + len(graph.fresh):
            root = (roots + graph.fresh)[len(done)]
            done.append(root)
            if root in done[:-1]:
                continue
            depth, chain = graph.deepest(root)
            names = demangle([graph.name(node) for node, _ in chain])
            steps = " > ".join(f"{n} {frame}" for n, (_, frame) in zip(names, chain))
            moved = [graph.name(graph.node_for_address(a)) for a in graph.switches(root)]
            after = f" (then {', '.join(demangle(moved))} on the stack it sets up)" if moved else ""
            print(f"{PROGRAM}: {image}: {names[0]} needs {depth} bytes: {steps}{after}")
            worst = max(worst, depth)
    except (StackError, OSError, subprocess.CalledProcessError) as error:
        print(f"{PROGRAM}: {image}: {error}", file=sys.stderr)
        return 1

    verdict = "ok" if worst <= limit else "too deep"
    line = (f"{PROGRAM}: {image}: worst chain {worst} bytes, limit {limit} "
            f"({stack}-byte stack less {args.margin} for an exception entry): {verdict}")
    if worst > limit:
        print(line, file=sys.stderr)
        return 1
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
