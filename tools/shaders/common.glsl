#version 150
in vec2 fragPositionVar;
in vec4 fragColorVar;
in vec2 fragTexCoordVar;
in float fragTextureRow;
in float fragBucketCount;
in float fragBucketOffset;

out vec4 fragColor;

uniform vec4 resolution;
uniform vec4 hud;
uniform vec2 center;
uniform vec4 background;
uniform vec4 foreground;
uniform vec4 themeParam;
uniform vec4 shaderParam;
uniform vec4 panelParam;
uniform vec4 mousePos;

// Target size over the reference size the theme was drawn for.
vec2 scalers() { return resolution.xy / themeParam.xy; }

float brightness (vec4 c) { return dot (c.rgb, vec3 (0.333)); }

// Interleaved gradient noise, stable per pixel so the grain does not flicker.
float noise (vec2 p) { return fract (52.9829189 * fract (dot (floor (p), vec2 (0.06711056, 0.00583715)))); }

float vignette (vec2 uv, float s)
{
    vec2 d = uv - vec2 (0.5);
    return 1.0 - s * smoothstep (0.12, 0.50, dot (d, d));
}

float linearstep (float a, float b, float c) { return clamp ((c - a) / (b - a), 0.0, 1.0); }

// The visualisation rectangle in window coordinates (origin bottom left) and its edge widths.
struct Hud { float L; float R; float D; float U; float ex; float ey; };

Hud getHud()
{
    vec2 s = scalers();
    return Hud (hud.x, hud.x + hud.z, resolution.y - (hud.y + hud.w), resolution.y - hud.y, 2.0 * s.x, 2.0 * s.y);
}

bool inInnerHud (vec2 p, Hud h)
{
    return p.x >= h.L + h.ex && p.x < h.R - h.ex && p.y >= h.D + h.ey && p.y < h.U - h.ey;
}
