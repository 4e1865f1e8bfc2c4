#!/usr/bin/env python3
"""Writes resources/shaders.json, the embedded shaders document, from the GLSL
sources in tools/shaders/. Run it after changing a shader:

    python3 tools/make_shaders_json.py

Fragment texts are common.glsl followed by the shader's own text (with the panel
colour helper where the shader reads the panel); the six delta texts differ only
in their displacement block, the four raster texts only in ROTATE and FLIP."""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "shaders"
OUT = HERE.parent.parent / "resources" / "shaders.json"


def read(name):
    return (HERE / name).read_text()


COMMON = read("common.glsl")
PANEL = read("panelcolour.glsl")

# Displacement of the moved pixel edges by "deltaFieldType": None, Swirl, Pull, Spiral, Wave, Polar.
PULL = ("ox = ((c.x - X) / c.x) * k + (p.x - 1.0);\n"
        "    oy = ((c.y - Y) / c.y) * k + (p.y - 1.0);")
POLAR = ("vec2 r = sqrt (hx * hx + hy * hy);\n"
         "    vec2 theta = atan (hy, hx);\n"
         "    {RADIUS}\n"
         "    theta += (p.y / resolution.x) * k;\n"
         "    ox = hx - r * cos (theta);\n"
         "    oy = hy - r * sin (theta);")
DISPLACEMENTS = [
    "// None: the picture stays where it is.",
    "ox = sin (ay * p.x) * k;\n    oy = sin (ax * p.y) * k;",
    PULL,
    POLAR.replace("{RADIUS}", "r += sin (ay * p.x) * k - cos (ax * p.y) * k;"),
    PULL + "\n    ox += cos (ay * p.x + ax * p.y) * k;\n    oy += sin (ay * p.x + ax * p.y) * k;",
    POLAR.replace("{RADIUS}", "r += (r / resolution.x) * p.x * k;"),
]


def fragment(*parts):
    return COMMON + "".join("\n" + part for part in parts)


def main():
    delta = read("delta.glsl")
    raster = read("raster.glsl")
    shaders = {
        "deltaShaders": [fragment(PANEL, delta.replace("//DISPLACEMENT//", d)) for d in DISPLACEMENTS],
        "nodeltaShader": fragment(PANEL, read("nodelta.glsl")),
        "nullShader": fragment(read("null.glsl")),
        "thresholdShader": fragment(read("threshold.glsl")),
        "overlayShader": fragment(read("overlay.glsl")),
        "panelShader": fragment(PANEL, read("panel.glsl")),
        "vertexShader": read("vertex.glsl"),
        "rasterShaders": [
            fragment(raster.replace("//ROTATE//", rotate).replace("//FLIP//", flip))
            for rotate, flip in (("false", "false"), ("true", "false"), ("false", "true"), ("true", "true"))
        ],
    }
    OUT.write_text(json.dumps({"shaders": shaders}, indent=2) + "\n")


if __name__ == "__main__":
    main()
