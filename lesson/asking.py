"""The questions drawn from a run's recording: the guess of its output; on the way, before a call, a
store and a return (and once, before the addresses show, where a reference is and what it holds); and, for
a guess, where its run parts from the one the guess comes from (for a right guess, the nearest other), and
the verdict on each guess, with the belief behind a wrong one."""

import re

from catalog import QUESTIONS, family
from markup import code_span, esc, joined
from recording import (NUMBER_AT_END, address_of, answer_lines, call_arguments, calls, declaration, describe, ends,
                       guess_key, guess_lines, is_box, is_int, is_set, kinds, owner, shown_value, variables)
from source import change_text, changed_lines
from telling import frames, sentence


def _choice(label, choices, right, why, key):
    """A part of a question answered by a choice: each choice's feedback says why choices[right] is right."""
    said = [f"Right: {why}" if j == right else f"Not this time: {why}" for j in range(len(choices))]
    return {"label": label, "choices": choices, "right": right, "said": said, "key": key}


def _number(label, value, was, why, when):
    """A part of a question answered by a number: label "is now" or "is still" (was) value, and why not."""
    return {"label": f"{label} is", "answer": value, "yes": f"Right: {label} {was} {value}.",
            "no": f"No: {label} {was} {value}, {why}.", "key": f"{when}, {label} {was} {value}"}


def _call_question(run, at):
    """Before a call: what the called frame's parameters will be, another name or a copy."""
    steps = run["steps"]
    caller, step = steps[at - 1], steps[at]
    called, outer = step["frames"][-1], caller["frames"][-1]
    fn = called["function"]
    args = call_arguments(caller["code"], fn)
    known = {v["name"] for v in outer["variables"]}
    parts = []
    for var, arg in zip((v for v in called["variables"] if v["parameter"]), args):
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
    if not parts:
        return None
    return {"at": at, "prompt": f"{code_span(caller['code'])} runs next. What will {fn}'s frame hold?",
            "parts": parts}


STORE = re.compile(r"(\*?)\s*([A-Za-z_]\w*)\s*=(?!=)")


def _store_choices(step):
    """The ints a store could change, the same list at every store of a run: the callers' ints, then each
    name of the running function as an int of its own ("swap's own x"), whatever that name is."""
    frame = step["frames"][-1]
    outer = [(f"{f['function']}'s {v['name']}", v["address"]) for f in step["frames"][:-1] for v in f["variables"]
             if is_int(v)]
    own = [(f"{frame['function']}'s own {v['name']}", v.get("address")) for v in frame["variables"]
           if is_int(v) or v.get("refers_to")]
    return outer + own


def _store_question(run, i):
    """Before a line that stores through a name: which int it changes, and what main's ints hold after it
    (main's, whichever int it changes, so that the question names no answer)."""
    step, after = run["steps"][i], run["steps"][i + 1]
    m = STORE.match(step["code"])
    frame = step["frames"][-1]
    var = next((v for v in frame["variables"] if m and v["name"] == m.group(2)), None)
    if not var or [f["function"] for f in after["frames"]] != [f["function"] for f in step["frames"]]:
        return None
    through_pointer = bool(m.group(1))  # *p = ...
    address = var.get("points_to") if through_pointer else address_of(var)
    boxes = _store_choices(step)
    choices = [label for label, _ in boxes]
    right = next((k for k, (_, at) in enumerate(boxes) if at == address), None)
    if right is None:  # an array's element, say: no int of its own to choose
        return None
    target, code, fn = choices[right], code_span(step["code"]), frame["function"]
    if "refers_to" in var:
        why = f"{code_span(declaration(var))} makes {var['name']} another name for {target}, so {code} stores into " \
              f"{owner(step, address, label=False)} itself."
        done = f"{code} stored into it through {var['name']}, its other name"
    elif through_pointer:
        why = f"{code_span(declaration(var))} makes {var['name']} a pointer to {target}, so {code} stores into it."
        done = f"{code} stored into it through the pointer"
    else:
        why = f"{var['name']} is {fn}'s own int, so {code} changes {var['name']} alone."
        done = f"{code} changed {target}"
    box = _choice("It stores into", choices, right, why, f"{code} stores into {target}")
    # The right side's int, chosen: the mistake is the store's direction.
    rhs = re.match(r"\*?\s*\w+\s*=\s*(\*?)\s*([A-Za-z_]\w*)\s*;", step["code"])
    source = next((v for v in frame["variables"] if rhs and v["name"] == rhs.group(2)), None)
    if source:
        at = source.get("points_to") if rhs.group(1) else address_of(source)
        read = next((k for k, (_, a) in enumerate(boxes) if a == at), None) if at else None
        if read is not None and read != right:
            box["said"][read] = (f"Not this time: {code} reads {choices[read]} and stores into what its left side, "
                                 f"{var['name']}, names, as an assignment copies from right to left.")
    parts, named = [box], []
    for frame_of, v in _asked_after(run, i, var):
        label = f"{frame_of}'s {v['name']}"
        named.append(label)
        value = next(w["value"] for f, w in variables(after) if w.get("address") == v["address"])
        if not isinstance(value, int):
            return None
        was = "is now" if value != v["value"] else "is still"
        parts.append(_number(label, value, was, f"since {done}" if v["address"] == address
                             else f"as {code} stores into {target}", "after it"))
    after_it = f", and what {'are' if len(named) > 1 else 'is'} {joined(named)} after it" if named else ""
    return {"at": i + 1, "prompt": f"{code} runs next. Which int does it store into{after_it}?", "parts": parts}


def _call_of(steps, i):
    """The step that called the function running at step i, and the call's arguments."""
    call = next(s for s in reversed(steps[:i]) if len(s["frames"]) == len(steps[i]["frames"]) - 1)
    return call, call_arguments(call["code"], steps[i]["frames"][-1]["function"])


def _asked_after(run, i, var):
    """The caller's int whose value a store into var is asked about: the one passed in var's place, whether
    var is a copy of it or another name for it (so that which one is asked tells nothing); for a name that
    no argument is passed in, each int of main's. As (function, variable) pairs."""
    step = run["steps"][i]
    frame, outer = step["frames"][-1], step["frames"][0]
    mains = [(outer["function"], v) for v in outer["variables"] if is_int(v)]
    if len(step["frames"]) < 2 or not var["parameter"]:
        return mains
    caller, (_, args) = step["frames"][-2], _call_of(run["steps"], i)
    params = [v["name"] for v in frame["variables"] if v["parameter"]]
    k = params.index(var["name"])
    passed = next((v for v in caller["variables"] if k < len(args) and v["name"] == args[k] and is_int(v)), None)
    return [(caller["function"], passed)] if passed else mains


def _return_question(run, i):
    """Before a function returns: what the caller's variables it was given hold after (asked of every function,
    copies or not, so that its being asked tells nothing)."""
    steps = run["steps"]
    step, after = steps[i], steps[i + 1]
    frame, caller = step["frames"][-1], step["frames"][-2]
    call, args = _call_of(steps, i)
    parts, fn = [], frame["function"]
    params = [v for v in frame["variables"] if v["parameter"]]
    for var in caller["variables"]:
        if var["name"] not in args or not is_box(var) or not isinstance(var["value"], int):
            continue
        param = params[args.index(var["name"])] if args.index(var["name"]) < len(params) else None
        value = next(v["value"] for v in after["frames"][-1]["variables"] if v["name"] == var["name"])
        was = "is still" if value == next(v["value"] for v in call["frames"][-1]["variables"]
                                          if v["name"] == var["name"]) else "is now"
        label = f"{caller['function']}'s {var['name']}"
        if param and "refers_to" in param:
            why = f"as {fn}'s {param['name']} was another name for it, and what it stored there stays"
        else:
            why = f"as {fn}'s copies go with its frame, and nothing of them is copied back"
        parts.append(_number(label, value, was, why, f"after {fn} returns"))
    if not parts:
        return None
    return {"at": i + 1, "prompt": f"{code_span(step['code'])} runs next: {fn} returns. What will "
                                   f"{caller['function']}'s variables hold then?", "parts": parts}


def _pointer_question(run, at, mine):
    """At the first step in a call with a reference, before its addresses show: what the reference is, and
    where. Answered by the addresses, and by how gdb shows a reference: @ and the address of the int it
    names, then that int's value. While it is open, the step's frames and words show neither."""
    step = run["steps"][at]
    ref = next((v for v in step["frames"][-1]["variables"] if v["parameter"] and v.get("refers_to")), None)
    if not ref or len(step["frames"]) < 2:
        return None
    target, fn = owner(step, ref["refers_to"]), step["frames"][-1]["function"]
    x, name = esc(ref["name"]), owner(step, ref["refers_to"], label=False)
    value = next(v["value"] for f, v in variables(step) if v.get("address") == ref["refers_to"])
    # What the frames beside it do not show: where x is, and what it holds.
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
    if k == list(range(total - len(k), total)):
        what = "the last two lines" if len(k) == 2 else "the last line" if len(k) == 1 else f"the last {len(k)} lines"
    else:
        what = "these lines"
    return f"What will {what} of the output say?"


def blanks(lines):
    """Lines as the program prints them, with room for the values at their ends."""
    return '<pre class="blanks">' + "\n".join(esc(NUMBER_AT_END.sub("________", line)) for line in lines) + "</pre>"


def belief(runs, name, other, sources):
    """The belief that another program's output shows, in words from the recordings: how it differs from
    this one."""
    mine, theirs = kinds(runs[name]), kinds(runs[other])
    differ = [k for k in theirs if mine.get(k) != theirs[k]]
    change = change_text(other, sources, name)
    names = same_names(runs[name], runs[other])
    if names:
        called, caller = names[0][0].split("'s ")[0], names[0][1].split("'s ")[0]
        said = joined(label.split("'s ")[1] for label, _ in names)
        return (f"You took {called}'s {said} for {caller}'s {said}, as the names are the same (the belief “the "
                "same names are the same variables”)"), change
    if not differ and later(name, other):  # its edit is a later question's answer: no code of it
        return "You read one of its lines otherwise: what it does is not what you took it to do", change
    if not differ:
        return f"You read it as {change}", change
    every = set(mine) | set(theirs)
    label = {k: _short_name(k, every) for k in differ}
    if len(differ) > 1 and all(theirs[k] == "a copy" for k in differ):
        return f"You took {joined(label[k] for k in differ)} for copies", change
    return "You took " + joined(f"{label[k]} for {theirs[k]}" for k in differ), change


def same_names(run, other):
    """At the first call: each parameter that is a copy of the caller's variable of its own name, where the
    other run's parameter in its place is that variable (by reference): (parameter, caller's variable), the
    belief that the same names are the same variables. Empty when the runs show no such belief."""
    firsts = [calls(r)[0] if calls(r) else None for r in (run, other)]
    if None in firsts:
        return []
    (i, at), (j, their_at) = firsts
    step, theirs = run["steps"][at], other["steps"][their_at]
    fn = step["frames"][-1]["function"]
    args = call_arguments(run["steps"][i]["code"], fn)
    params = [v for v in step["frames"][-1]["variables"] if v["parameter"]]
    their_params = [v for v in theirs["frames"][-1]["variables"] if v["parameter"]]
    caller = {v["name"]: v for v in theirs["frames"][-2]["variables"] if is_box(v)}
    pairs = []
    for k, (param, arg) in enumerate(zip(params, args)):
        if param["name"] != arg or not is_int(param) or k >= len(their_params) or arg not in caller:
            continue
        if their_params[k].get("refers_to") == caller[arg]["address"]:
            pairs.append((f"{fn}'s {param['name']}", f"{step['frames'][-2]['function']}'s {arg}"))
    return pairs


def _short_name(key, every):
    """A variable, (function, name), by its name alone when no other of every has that name."""
    function, name = key
    return name if [n for _, n in every].count(name) == 1 else f"{function}'s {name}"


def _belief_of_this(name, other, sources):
    """Whether another program of the family is this one read otherwise: it differs from this one only in
    lines this one's edit changed, or it keeps this one's edit and changes more. (x-by-value's output is no
    belief of swapped-call's: with swap(b, a), x a copy prints something else.)"""
    mine = changed_lines(name, sources)
    edited = {number for number, _ in mine}
    return ({number for number, _ in changed_lines(other, sources, name)} <= edited
            or set(mine) <= set(changed_lines(other, sources)))


def nearest(name, runs, sources):
    """For each guess that another program of the family prints, and that is this one read otherwise: the
    programs nearest to this one that print it (those that differ from it in the fewest lines)."""
    mine, printers = ends(runs, name), {}
    for other in family(name):
        key = ends(runs, name, other)
        if other != name and key != mine and None not in key and _belief_of_this(name, other, sources):
            printers.setdefault(guess_key(key), []).append(other)
    for key, others in printers.items():
        apart = {o: len(changed_lines(o, sources, name)) for o in others}
        printers[key] = [o for o in others if apart[o] == min(apart.values())]
    return printers


def later(name, other):
    """Whether another program is a later question's own: its code and frames are that question's answer, so a
    question's feedback names its belief in words alone."""
    return other in QUESTIONS and name in QUESTIONS and QUESTIONS.index(other) > QUESTIONS.index(name)


def _state_words(step):
    """Each variable of a step that is set, (function, name), and what it is and holds, in words."""
    out = {}
    for frame, var in variables(step):
        if not is_set(var):
            continue
        if is_int(var):
            # An int's words as long as another name's, so that length gives no choice away.
            copy = ", a copy" if var["parameter"] else ""
            words = f"{shown_value(var)}{copy}, an int of {frame['function']}'s own"
        else:
            words = describe(step, var)
        out[(frame["function"], var["name"])] = f"{frame['function']}'s {var['name']} is {words}"
    return out


def parting(name, other, runs, sources, sides=True):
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
        right, change = choices.index(here), change_text(other, sources, name)
        # This run's frames show beside the question, at the step after it: the other run's, here (never a later
        # question's, its answer).
        drawn = (f'<span class="sides"><span class="side-run"><b>With {change}:</b>{frames(theirs[i])}</span></span>'
                 if sides and not later(name, other) else "")
        why = f"{here}{_declared(mine[i], differ)}.{drawn}"
        code = code_span(mine[i - 1]["code"])
        # A call is seen once it has started: the called frame; any other line once it has run.
        done = "started" if len(mine[i]["frames"]) > len(mine[i - 1]["frames"]) else "run"
        return {"id": "parting", "at": i, "reveal": f"In this run, {why}",
                "prompt": f"{code} runs next. What will the frames hold once it has {done}?",
                "parts": [_choice(f"Once it has {done}", choices, right, why, f"once {code} has {done}, {here}")]}
    return None


def _declared(step, keys):
    """Why the running function's variables named by keys are what they are: ", as swap takes int x"."""
    frame = step["frames"][-1]
    found = [v for v in frame["variables"] if (frame["function"], v["name"]) in keys]
    said = []
    for verb, kind in (("takes", True), ("declares", False)):
        named = [code_span(declaration(v)) for v in found if v["parameter"] == kind]
        said += [f"{verb} {joined(named)}"] if named else []
    return f", as {frame['function']} {' and '.join(said)}" if said else ""


def guess_question(name, key, runs, sources):
    """The question a guess gets, in the same words for any guess: where this run parts from the program the
    guess comes from, or, for a right guess, from the nearest program that prints another guess (the one
    that parts first)."""
    near = nearest(name, runs, sources)
    if key != guess_key(ends(runs, name)):
        return parting(name, near[key][0], runs, sources) if key in near else None
    # A right guess holds no belief of the other program's: its frames are not drawn.
    asked = [q for q in (parting(name, others[0], runs, sources, sides=False) for others in near.values()) if q]
    return min(asked, key=lambda q: q["at"], default=None)


def verdicts(name, runs, sources, reason=""):
    """The verdict on each guess another program of the family prints (naming the programs nearest to this
    one that print it), and on one none prints, said at the run's end: a first line, and the rest."""
    printed = joined(f"“{esc(line)}”" for line in answer_lines(runs, name))
    wrong = f"Here main prints {printed}. {reason}"
    said = {guess_key(ends(runs, name)): {"right": True, "line": f"Right: main prints {printed}, as you guessed.",
                                          "more": reason}}
    for key, others in nearest(name, runs, sources).items():
        # A later question's program is named by its belief alone.
        beliefs = "; or ".join(dict.fromkeys(
            belief(runs, name, o, sources)[0] if later(name, o)
            else "{}: that is what it prints with {}".format(*belief(runs, name, o, sources)) for o in others))
        said[key] = {"right": False, "line": f"{beliefs}.", "more": wrong}
    unknown = {"right": False, "line": "That is not what this program prints.", "more": wrong}
    return said, unknown
