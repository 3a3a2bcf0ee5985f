"""The same read and print as `quorvane cache list`, with Python's json module."""
import base64
import json
import os

config = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config"))
with open(os.path.join(config, "quorvane", "defaults.json")) as settings:
    stored = json.load(settings)["AudioFormatCache"]["$data"]
cache = json.loads(base64.b64decode(stored))
for key in sorted(cache):
    entry = cache[key]
    print(f"{key}\t{entry['bitDepth']}bit/{entry['sampleRate'] / 1000:.1f}kHz")
