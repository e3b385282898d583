#!/usr/bin/python3
# Checks zmcard --json documents against docs/zmcard.schema.json with an
# independent validator. Input: one "label<TAB>document" per line. Prints
# every document that does not follow the schema; exit status 1 if any.
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema)
bad = 0
for line in open(sys.argv[2]):
    label, _, text = line.rstrip("\n").partition("\t")
    try:
        doc = json.loads(text)
    except ValueError as e:
        print(f"{label}: not JSON: {e}: {text[:200]}")
        bad += 1
        continue
    for error in validator.iter_errors(doc):
        print(f"{label}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message[:300]}")
        bad += 1
sys.exit(1 if bad else 0)
