"""Reads a metrics page with Prometheus' own client parser and prints its samples as JSON.

Each sample is keyed by its name and sorted labels ("name{label=value,...}"); each family's
type is under "TYPE family". Exit status 3 when the parser is not installed."""
import json
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    sys.exit(3)

with open(sys.argv[1], encoding="utf-8") as page:
    text = page.read()
result = {}
for family in text_string_to_metric_families(text):
    result["TYPE " + family.name] = family.type
    for sample in family.samples:
        labels = ",".join("%s=%s" % item for item in sorted(sample.labels.items()))
        result[sample.name + ("{%s}" % labels if labels else "")] = sample.value
print(json.dumps(result))
