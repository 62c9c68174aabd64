#!/usr/bin/env python3
"""Prints the attribute types and object classes that a schema text defines,
one canonical line per definition, sorted, so that two forms of a schema (or a
form and what a server publishes) compare with diff.

  schema_defs.py [--arc OID] [--origin NAME] FILE

FILE (or - for standard input) is an OpenLDAP slapd.conf schema file, or LDIF
holding attributeTypes / objectClasses values: the cn=config form (olc*
values, with or without {N} prefixes), the 389 Directory Server form, or a
subschema entry as ldapsearch prints it. Only definitions whose OID lies
below --arc are printed. With --origin, a definition whose X-ORIGIN does not
name NAME is an error (exit 1); other names may stand beside it, as 389-ds
adds 'user defined' to a definition added over LDAP.

A line holds the kind, the OID and each field that a definition has: NAME,
DESC, EQUALITY, ORDERING, SUBSTR, SYNTAX, SUP, the kind of class, MUST, MAY
(both as sets) and the flags. Extensions (X-...) are left out, and so is
USAGE userApplications, the default that some servers print.
"""

import argparse
import base64
import re
import sys

FLAGS = {"SINGLE-VALUE", "COLLECTIVE", "NO-USER-MODIFICATION", "OBSOLETE"}
KINDS = {"STRUCTURAL", "AUXILIARY", "ABSTRACT"}
TOKEN = re.compile(r"\s*(\(|\)|\$|'(?:[^'\\]|\\.)*'|[^\s()$']+)")


def tokens(text):
    out, pos = [], 0
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ValueError("cannot read %r" % text[pos:])
        out.append(m.group(1))
        pos = m.end()
    return out


def oids(tok, i):
    """A woid or a ( woid $ woid ... ) list starting at tok[i]: (names, next i)."""
    if tok[i] != "(":
        return [tok[i]], i + 1
    names, i = [], i + 1
    while tok[i] != ")":
        if tok[i] != "$":
            names.append(tok[i])
        i += 1
    return names, i + 1


def qdstrings(tok, i):
    if tok[i] != "(":
        return [tok[i][1:-1]], i + 1
    vals, i = [], i + 1
    while tok[i] != ")":
        vals.append(tok[i][1:-1])
        i += 1
    return vals, i + 1


def definition(kind, text):
    tok = tokens(text)
    if tok[0] != "(" or tok[-1] != ")":
        raise ValueError("not a parenthesised definition: %r" % text)
    fields = {"oid": tok[1]}
    origin = None
    i = 2
    while i < len(tok) - 1:
        key = tok[i].upper()
        if key in FLAGS or key in KINDS:
            fields.setdefault("flags" if key in FLAGS else "kind", []).append(key)
            i += 1
        elif key in ("NAME", "DESC") or key.startswith("X-"):
            vals, i = qdstrings(tok, i + 1)
            if key == "X-ORIGIN":
                origin = vals
            elif not key.startswith("X-"):
                fields[key.lower()] = vals
        elif key in ("MUST", "MAY", "SUP"):
            names, i = oids(tok, i + 1)
            fields[key.lower()] = sorted(names, key=str.lower) if key != "SUP" else names
        elif key in ("EQUALITY", "ORDERING", "SUBSTR", "SYNTAX", "USAGE"):
            fields[key.lower()] = [tok[i + 1]]
            i += 2
        else:
            raise ValueError("unknown field %s in %r" % (key, text))
    if fields.get("usage") == ["userApplications"]:
        del fields["usage"]
    if kind == "class" and "kind" not in fields:
        fields["kind"] = ["STRUCTURAL"]  # the default of RFC 4512
    order = ["name", "desc", "sup", "kind", "equality", "ordering", "substr", "syntax",
             "usage", "must", "may", "flags"]
    line = "%s %s" % (kind, fields["oid"])
    for key in order:
        if key in fields:
            line += " %s=%s" % (key.upper(), ",".join(fields[key]))
    return fields["oid"], line, origin


def from_slapd_conf(text):
    """(kind, text) of each attributetype / objectclass statement."""
    out, cur = [], None
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            cur = None
            continue
        if line[0] in " \t" and cur is not None:
            cur[1].append(line)
            continue
        word = line.split(None, 1)
        if word[0].lower() in ("attributetype", "objectclass"):
            cur = ("attribute" if word[0].lower() == "attributetype" else "class",
                   [word[1] if len(word) > 1 else ""])
            out.append(cur)
        else:
            cur = None
    return [(k, " ".join(parts)) for k, parts in out]


def from_ldif(text):
    """(kind, value) of each attribute type / object class value in LDIF."""
    logical = []
    for line in text.splitlines():
        if line.startswith(" ") and logical:
            logical[-1] += line[1:]
        elif line.startswith("#"):
            continue
        else:
            logical.append(line)
    out = []
    for line in logical:
        m = re.match(r"([A-Za-z][\w;-]*)(::?)\s*(.*)$", line)
        if not m:
            continue
        attr = m.group(1).lower()
        value = m.group(3)
        if m.group(2) == "::":
            value = base64.b64decode(value).decode("utf-8")
        kind = {"attributetypes": "attribute", "olcattributetypes": "attribute",
                "objectclasses": "class", "olcobjectclasses": "class"}.get(attr)
        if kind:
            out.append((kind, re.sub(r"^\{\d+\}", "", value)))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--arc", default="", help="print only OIDs below this arc")
    p.add_argument("--origin", help="require X-ORIGIN 'ORIGIN' on every definition")
    p.add_argument("file")
    a = p.parse_args()
    text = sys.stdin.read() if a.file == "-" else open(a.file, encoding="utf-8").read()
    is_ldif = re.search(r"^dn:", text, re.M) is not None
    defs = from_ldif(text) if is_ldif else from_slapd_conf(text)
    lines, rc = [], 0
    for kind, value in defs:
        oid, line, origin = definition(kind, value)
        if a.arc and not oid.startswith(a.arc + "."):
            continue
        if a.origin and a.origin not in (origin or []):
            print("%s has X-ORIGIN %s, not '%s'" % (oid, origin, a.origin), file=sys.stderr)
            rc = 1
        lines.append(line)
    for line in sorted(lines):
        print(line)
    return rc


if __name__ == "__main__":
    sys.exit(main())
