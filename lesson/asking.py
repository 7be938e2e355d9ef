"""The questions drawn from a run's recording: the guess of its output; on the way, before a call, a store
and a return (and once, before the addresses show, what a reference is); for a guess, where its run parts
from the one the guess comes from; and the verdict on each guess, with the belief behind a wrong one."""

import re

from catalog import QUESTIONS, family
from markup import code_span, esc, joined
from recording import (NUMBER_AT_END, address_of, answer_lines, call_arguments, calls, declaration, describe, ends,
                       guess_key, guess_lines, is_box, is_int, is_set, kinds, owner, shown_value, variables)
from source import change_text, changed_lines
from telling import frames, sentence

# A store, "x = ..." or "*p = ...", and the int it reads when its right side is a name: "= y;" or "= *q;".
STORE = re.compile(r"(\*?)\s*([A-Za-z_]\w*)\s*=(?!=)(?:\s*(\*?)\s*([A-Za-z_]\w*)\s*;)?")


def _choice(label, choices, right, why, key):
    """A part answered by a choice: each choice's feedback says why choices[right] is right."""
    said = [f"Right: {why}" if j == right else f"Not this time: {why}" for j in range(len(choices))]
    return {"label": label, "choices": choices, "right": right, "said": said, "key": key}


def _number(label, value, was, why, when):
    """A part answered by a number: label "is now" or "is still" (was) value, and why."""
    return {"label": f"{label} is", "answer": value, "yes": f"Right: {label} {was} {value}.",
            "no": f"No: {label} {was} {value}, {why}.", "key": f"{when}, {label} {was} {value}"}


def _call_question(run, at):
    """Before a call: whether each of the called frame's parameters will be another name or a copy."""
    caller, step = run["steps"][at - 1], run["steps"][at]
    called, outer = step["frames"][-1], caller["frames"][-1]
    fn = called["function"]
    known = {v["name"] for v in outer["variables"]}
    parts = []
    for var, arg in zip((v for v in called["variables"] if v["parameter"]), call_arguments(caller["code"], fn)):
        label, decl, name = f"{fn}'s {var['name']}", code_span(declaration(var)), var["name"]
        # Not a reference to *nullptr, say, nor a pointer to no variable.
        if target := var.get("refers_to") and owner(step, var["refers_to"]):
            choices, right = [f"another name for {target}", f"a copy of {arg}"], 0
            why = f"{decl} makes {name} another name for {target}, no int of its own."
        elif target := "points_to" in var and owner(step, var["points_to"]):
            choices, right = [f"a pointer to {target}", f"another name for {target}"], 0
            why = f"{decl} makes {name} a variable of {fn}'s own that holds {target}'s address."
        elif arg in known:
            choices, right = [f"another name for {outer['function']}'s {arg}", f"a copy of {arg}"], 1
            why = f"{decl} makes {name} an int of {fn}'s own, a copy of {arg}'s {var['value']}."
        else:
            continue
        key = f"{label} is {choices[0]}" if right == 0 else f"{label} is an int of its own, a copy of {arg}"
        parts.append(_choice(label, choices, right, why, key))
    prompt = f"{code_span(caller['code'])} runs next. What will {fn}'s frame hold?"
    return {"at": at, "prompt": prompt, "parts": parts} if parts else None


def _store_question(run, i):
    """Before a line that stores through a name: which int it changes, and what the ints _asked_after names
    hold after it."""
    step, after = run["steps"][i], run["steps"][i + 1]
    frame, m = step["frames"][-1], STORE.match(step["code"])
    var = next((v for v in frame["variables"] if v["name"] == m.group(2)), None)
    if not var or [f["function"] for f in after["frames"]] != [f["function"] for f in step["frames"]]:
        return None
    address = var.get("points_to") if m.group(1) else address_of(var)  # *p = ... stores where p points
    # The ints a store could change, the same at every store of a run: the callers' ints, then each name of
    # the running function as an int of its own ("swap's own x"), whatever that name is.
    boxes = [(f"{f['function']}'s {v['name']}", v["address"]) for f in step["frames"][:-1] for v in f["variables"]
             if is_int(v)]
    boxes += [(f"{frame['function']}'s own {v['name']}", v.get("address")) for v in frame["variables"]
              if is_int(v) or v.get("refers_to")]
    choices, places = [label for label, _ in boxes], [at for _, at in boxes]
    if address not in places:  # an array's element, say: no int of its own to choose
        return None
    right = places.index(address)
    target, code, fn = choices[right], code_span(step["code"]), frame["function"]
    if "refers_to" in var:
        why = f"{code_span(declaration(var))} makes {var['name']} another name for {target}, so {code} stores into " \
              f"{owner(step, address, label=False)} itself."
        done = f"{code} stored into it through {var['name']}, its other name"
    elif m.group(1):
        why = f"{code_span(declaration(var))} makes {var['name']} a pointer to {target}, so {code} stores into it."
        done = f"{code} stored into it through the pointer"
    else:
        why = f"{var['name']} is {fn}'s own int, so {code} changes {var['name']} alone."
        done = f"{code} changed {target}"
    box = _choice("It stores into", choices, right, why, f"{code} stores into {target}")
    # The right side's int, chosen: the mistake is the store's direction.
    source = next((v for v in frame["variables"] if v["name"] == m.group(4)), None)
    read = source and (source.get("points_to") if m.group(3) else address_of(source))
    if read and read in places and places.index(read) != right:
        k = places.index(read)
        box["said"][k] = (f"Not this time: {code} reads {choices[k]} and stores into what its left side, "
                          f"{var['name']}, names, as an assignment copies from right to left.")
    parts, named = [box], []
    for frame_of, v in _asked_after(run, i, var):
        named.append(f"{frame_of}'s {v['name']}")
        value = next(w["value"] for f, w in variables(after) if w.get("address") == v["address"])
        if not isinstance(value, int):
            return None
        was = "is now" if value != v["value"] else "is still"
        parts.append(_number(named[-1], value, was, f"since {done}" if v["address"] == address
                             else f"as {code} stores into {target}", "after it"))
    after_it = f", and what {'are' if len(named) > 1 else 'is'} {joined(named)} after it" if named else ""
    return {"at": i + 1, "prompt": f"{code} runs next. Which int does it store into{after_it}?", "parts": parts}


def _call_of(steps, i):
    """The step that called the function running at step i, and the call's arguments."""
    call = next(s for s in reversed(steps[:i]) if len(s["frames"]) == len(steps[i]["frames"]) - 1)
    return call, call_arguments(call["code"], steps[i]["frames"][-1]["function"])


def _asked_after(run, i, var):
    """The caller's int passed in var's place, whether var is a copy of it or another name for it (so that
    which one is asked tells nothing); for a name no argument is passed in, each int of main's. As
    (function, variable) pairs."""
    step = run["steps"][i]
    frame, outer = step["frames"][-1], step["frames"][0]
    mains = [(outer["function"], v) for v in outer["variables"] if is_int(v)]
    if len(step["frames"]) < 2 or not var["parameter"]:
        return mains
    caller, (_, args) = step["frames"][-2], _call_of(run["steps"], i)
    k = [v["name"] for v in frame["variables"] if v["parameter"]].index(var["name"])
    passed = next((v for v in caller["variables"] if k < len(args) and v["name"] == args[k] and is_int(v)), None)
    return [(caller["function"], passed)] if passed else mains


def _return_question(run, i):
    """Before a function returns: what the caller's variables it was given hold after (asked of every
    function, copies or not, so that its being asked tells nothing)."""
    steps = run["steps"]
    step, after = steps[i], steps[i + 1]
    frame, caller = step["frames"][-1], step["frames"][-2]
    call, args = _call_of(steps, i)
    parts, fn = [], frame["function"]
    params = [v for v in frame["variables"] if v["parameter"]]
    for var in caller["variables"]:
        if var["name"] not in args or not is_box(var) or not isinstance(var["value"], int):
            continue
        k = args.index(var["name"])
        value, before = [next(v["value"] for v in s["frames"][-1]["variables"] if v["name"] == var["name"])
                         for s in (after, call)]
        if k < len(params) and "refers_to" in params[k]:
            why = f"as {fn}'s {params[k]['name']} was another name for it, and what it stored there stays"
        else:
            why = f"as {fn}'s copies go with its frame, and nothing of them is copied back"
        parts.append(_number(f"{caller['function']}'s {var['name']}", value,
                             "is still" if value == before else "is now", why, f"after {fn} returns"))
    prompt = f"{code_span(step['code'])} runs next: {fn} returns. What will {caller['function']}'s variables hold then?"
    return {"at": i + 1, "prompt": prompt, "parts": parts} if parts else None


def _pointer_question(run, at, mine):
    """At the first step in a call with a reference: what the reference is, and where, answered by the
    addresses and by gdb's @ (so that, while it is open, the step's frames and words show neither)."""
    step = run["steps"][at]
    ref = next((v for v in step["frames"][-1]["variables"] if v["parameter"] and v.get("refers_to")), None)
    if not ref:
        return None
    target, fn = owner(step, ref["refers_to"]), step["frames"][-1]["function"]
    x, name = esc(ref["name"]), owner(step, ref["refers_to"], label=False)
    value = next(v["value"] for f, v in variables(step) if v.get("address") == ref["refers_to"])
    choices = [f"{x} is a pointer, a variable of its own that holds {name}'s address",
               f"{x} is another name for {name}: &amp;{x} is &amp;{name}, and {x} holds no int of its own",
               f"{x} is a variable of its own, at its own address, that holds a copy of {name}"]
    shown = code_span(f"{ref['name']}=@{ref['refers_to']}: {value if isinstance(value, int) else '…'}")
    why = (f"&amp;{x} is {ref['refers_to']}, the address of {target}, so one int has two names. gdb shows {x} as "
           f"{shown}, the @ and the address of the int it names, then that int's value.")
    return {"at": at + 1, "hides": "addresses", "frames": frames(step, run["steps"][at - 1], hidden=True),
            "said": sentence(run, at, mine, hidden=True),
            "prompt": f"The run is in {fn} now, which takes {code_span(declaration(ref))}.",
            "parts": [_choice(f"What is {x}, and where is it?", choices, 1, why,
                              f"{choices[1]}; {x} is no pointer, and gdb shows it as {shown}")]}


def questions(run, pointer=False, mine=False):
    """The questions asked during the run, each at the (1-based) step from which Next would show its answer:
    before the first call of each function (and, with pointer, at the first call with a reference, whether
    it is a pointer), before the first run of each line that stores through a name, and before each function
    returns."""
    steps, asked, called, seen = run["steps"], [], set(), set()  # seen: (function, line or "return")
    for i in range(len(steps) - 1):
        step, nxt = steps[i], steps[i + 1]
        fn = step["frames"][-1]["function"]
        if len(nxt["frames"]) > len(step["frames"]):
            callee = nxt["frames"][-1]["function"]
            q = None if callee in called else _call_question(run, i + 1)
            called.add(callee)
            if pointer and q and (pointer_q := _pointer_question(run, i + 1, mine)):
                asked.append(q)
                q, pointer = pointer_q, False
        elif len(nxt["frames"]) < len(step["frames"]) and (fn, "return") not in seen:
            seen.add((fn, "return"))
            q = _return_question(run, i)
        elif (fn, step["line"]) not in seen and STORE.match(step["code"]):
            seen.add((fn, step["line"]))
            q = _store_question(run, i)
        else:
            q = None
        if q:
            asked.append(q)
    return asked


def question_text(runs, name):
    k = guess_lines(runs, name)
    total = len(runs[name]["output"].splitlines())
    what = "these lines"
    if k == list(range(total - len(k), total)):
        what = {1: "the last line", 2: "the last two lines"}.get(len(k), f"the last {len(k)} lines")
    return f"What will {what} of the output say?"


def blanks(lines, after=""):
    """Lines as the program prints them, with room for the values at their ends (and what follows each)."""
    return '<pre class="blanks">' + "\n".join(esc(NUMBER_AT_END.sub("________", line)) + after for line in lines) \
        + "</pre>"


def _same_names(run, other):
    """The belief that the same names are the same variables, as the first calls show it: the parameters
    that are copies of the caller's variables of their own names, where the other run's in their place are
    those variables (by reference). None when the runs show no such belief."""
    if not calls(run) or not calls(other):
        return None
    i, at = calls(run)[0]
    step, theirs = run["steps"][at], other["steps"][calls(other)[0][1]]
    fn, caller = step["frames"][-1]["function"], step["frames"][-2]["function"]
    params = [v for v in step["frames"][-1]["variables"] if v["parameter"]]
    their_params = [v for v in theirs["frames"][-1]["variables"] if v["parameter"]]
    boxes = {v["name"]: v["address"] for v in theirs["frames"][-2]["variables"] if is_box(v)}
    same = [arg for k, (param, arg) in enumerate(zip(params, call_arguments(run["steps"][i]["code"], fn)))
            if param["name"] == arg and is_int(param) and k < len(their_params) and arg in boxes
            and their_params[k].get("refers_to") == boxes[arg]]
    if not same:
        return None
    were = "were" if len(same) > 1 else "was"
    return (f"You thought {fn}'s {joined(same)} {were} {caller}'s {joined(same)}, as the names are the same "
            "(the belief “the same names are the same variables”)")


def belief(runs, name, other, sources):
    """The belief that another program's output shows, in words from the recordings (how it differs from
    this one), and that program's change."""
    change = change_text(other, sources, name)
    if same := _same_names(runs[name], runs[other]):
        return same, change
    mine, theirs = kinds(runs[name]), kinds(runs[other])
    differ = [k for k in theirs if mine.get(k) != theirs[k]]
    if not differ and later(name, other):  # its edit is a later question's answer: no code of it
        return "You read one of its lines otherwise: what it does is not what you took it to do", change
    if not differ:
        return f"You read it as {change}", change
    # A variable, (function, name), by its name alone when no other has that name.
    names = [n for _, n in set(mine) | set(theirs)]
    label = {(fn, n): n if names.count(n) == 1 else f"{fn}'s {n}" for fn, n in differ}
    if len(differ) > 1 and all(theirs[k] == "a copy" for k in differ):
        return f"You thought {joined(label[k] for k in differ)} were copies", change
    return "You thought " + joined(f"{label[k]} was {theirs[k]}" for k in differ), change


def nearest(name, runs, sources):
    """For each guess that another program of the family prints, and that is this one read otherwise, the
    programs nearest to this one that print it (in the fewest changed lines). Read otherwise: it differs
    from this one only in lines this one's edit changed, or it keeps this one's edit and changes more
    (x-by-value's output is no belief of swapped-call's: with swap(b, a), x a copy prints something else)."""
    mine, edit, printers = ends(runs, name), changed_lines(name, sources), {}
    edited = {number for number, _ in edit}
    for other in family(name):
        key = ends(runs, name, other)
        if key == mine or None in key:
            continue
        if ({number for number, _ in changed_lines(other, sources, name)} <= edited
                or set(edit) <= set(changed_lines(other, sources))):
            printers.setdefault(guess_key(key), []).append(other)
    for key, others in printers.items():
        apart = {o: len(changed_lines(o, sources, name)) for o in others}
        printers[key] = [o for o in others if apart[o] == min(apart.values())]
    return printers


def later(name, other):
    """Whether another program is a later question's own, whose code and frames are that question's answer."""
    return other in QUESTIONS and name in QUESTIONS and QUESTIONS.index(other) > QUESTIONS.index(name)


def _state_words(step):
    """Each variable of a step that is set, (function, name), and what it is and holds, in words."""
    out = {}
    for frame, var in variables(step):
        if is_set(var):
            # An int's words as long as another name's, so that length gives no choice away.
            copy = ", a copy" if var["parameter"] else ""
            words = f"{shown_value(var)}{copy}, an int of {frame['function']}'s own" if is_int(var) \
                else describe(step, var)
            out[(frame["function"], var["name"])] = f"{frame['function']}'s {var['name']} is {words}"
    return out


def _declared(step, keys):
    """Why the running function's variables named by keys are what they are: ", as swap takes int x"."""
    frame = step["frames"][-1]
    found = [v for v in frame["variables"] if (frame["function"], v["name"]) in keys]
    named = {verb: [code_span(declaration(v)) for v in found if v["parameter"] == kind]
             for verb, kind in (("takes", True), ("declares", False))}
    said = [f"{verb} {joined(decls)}" for verb, decls in named.items() if decls]
    return f", as {frame['function']} {' and '.join(said)}" if said else ""


def _parting(name, other, runs, sources, sides):
    """The question at the line where this run and another program's part: the first step whose state
    differs, asked before it, with the other run's frames beside this one's once answered (with sides: for
    a guess that other program prints, whose belief they show)."""
    mine, theirs = runs[name]["steps"], runs[other]["steps"]
    for i in range(1, min(len(mine), len(theirs))):
        a, b = _state_words(mine[i]), _state_words(theirs[i])
        if a == b:
            continue
        differ = [k for k in dict.fromkeys(list(a) + list(b)) if a.get(k) != b.get(k)]
        here = joined(a[k] for k in differ if k in a) or "nothing new"
        there = joined(b[k] for k in differ if k in b) or "nothing new"
        choices = sorted([here, there])
        # The other run's frames show beside this one's, never a later question's: they are its answer.
        drawn = (f'<span class="sides"><span class="side-run"><b>With {change_text(other, sources, name)}:</b>'
                 f"{frames(theirs[i])}</span></span>" if sides and not later(name, other) else "")
        why = f"{here}{_declared(mine[i], differ)}.{drawn}"
        code = code_span(mine[i - 1]["code"])
        # A call is seen once it has started: the called frame; any other line once it has run.
        done = "started" if len(mine[i]["frames"]) > len(mine[i - 1]["frames"]) else "run"
        return {"id": "parting", "at": i, "reveal": f"In this run, {why}",
                "prompt": f"{code} runs next. What will the frames hold once it has {done}?",
                "parts": [_choice(f"Once it has {done}", choices, choices.index(here), why,
                                  f"once {code} has {done}, {here}")]}
    return None


def guess_question(name, key, runs, sources):
    """The question a guess gets, in the same words for any guess: where this run parts from the program the
    guess comes from, or, for a right guess, from the nearest program that prints another guess (the one
    that parts first)."""
    near = nearest(name, runs, sources)
    if key != guess_key(ends(runs, name)):
        return _parting(name, near[key][0], runs, sources, sides=True) if key in near else None
    # A right guess holds no belief of the other program's: its frames are not drawn.
    asked = [q for q in (_parting(name, others[0], runs, sources, sides=False) for others in near.values()) if q]
    return min(asked, key=lambda q: q["at"], default=None)


def verdicts(name, runs, sources, reason):
    """The verdict on each guess another program of the family prints (naming the programs nearest to this
    one that print it), and on one none prints, said at the run's end: a first line, and the rest."""
    printed = joined(f"“{esc(line)}”" for line in answer_lines(runs, name))
    wrong = f"Here main prints {printed}. {reason}"
    said = {guess_key(ends(runs, name)): {"right": True, "line": f"Right: main prints {printed}, as you guessed.",
                                          "more": reason}}
    for key, others in nearest(name, runs, sources).items():
        beliefs = []
        for other in others:
            why, change = belief(runs, name, other, sources)
            # A later question's program is named by its belief alone.
            beliefs.append(why if later(name, other) else f"{why}: that is what it prints with {change}")
        first, *more = dict.fromkeys(beliefs)
        line = "; or ".join([first] + [b[:1].lower() + b[1:] for b in more]) + "."
        said[key] = {"right": False, "line": line, "more": wrong}
    unknown = {"right": False, "line": "That is not what this program prints.", "more": wrong}
    return said, unknown
