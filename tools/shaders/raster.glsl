uniform samplerBuffer sourceBuffer;
uniform sampler2D meterTexture;
uniform vec4 rectOverscan;
uniform vec4 rectInner;
uniform vec4 rectOuter;
uniform vec4 bandBounds;
uniform vec4 bandColor;
uniform vec4 traceParam;

const bool ROTATE = //ROTATE//;
const bool FLIP = //FLIP//;

// Along the strip (main) and across it (cross).
float mainOf (vec2 v) { return ROTATE ? v.y : v.x; }
float crossOf (vec2 v) { return ROTATE ? v.x : v.y; }
float mainStart (vec4 r) { return ROTATE ? r.y : r.x; }
float mainSize (vec4 r) { return ROTATE ? r.w : r.z; }
float crossStart (vec4 r) { return ROTATE ? r.x : r.y; }
float crossSize (vec4 r) { return ROTATE ? r.z : r.w; }
vec2 toXY (float m, float c) { return ROTATE ? vec2 (c, m) : vec2 (m, c); }

// Indices are clamped to the strip's buckets, so no texel outside its row is read.
vec4 bucket (int j)
{
    int count = int (fragBucketCount);
    return texelFetch (sourceBuffer, int (fragTextureRow * resolution.x) + clamp (j, 0, max (count - 1, 0)));
}

float bucketSize() { return mainSize (rectOverscan) / fragBucketCount; }
float mPos (int j) { return mainStart (rectOverscan) + bucketSize() * float (j) - fragBucketOffset * mainSize (rectOverscan); }
float upperOf (vec4 t) { return crossStart (rectOverscan) + t.g * crossSize (rectOverscan); }
float lowerOf (vec4 t) { return crossStart (rectOverscan) + t.b * crossSize (rectOverscan); }

float segmentDistance (vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float length2 = dot (ab, ab);
    if (length2 < 1e-6)
        return length (p - a);
    return length (p - (a + ab * clamp (dot (p - a, ab) / length2, 0.0, 1.0)));
}

float dotDistance (vec2 p, vec2 a, vec2 b, float pitch)
{
    float ma = mainOf (a);
    float mb = mainOf (b);
    if (abs (mb - ma) < 1e-6)
        return 1e9;
    float start = mainStart (rectInner);
    float c = start + floor ((mainOf (p) - start) / pitch + 0.5) * pitch;
    if (c < min (ma, mb) || c > max (ma, mb))
        return 1e9;
    return length (p - mix (a, b, (c - ma) / (mb - ma)));
}

void addSegment (vec2 p, vec2 a, vec2 b, bool dotted, float pitch, inout float d, inout float dd)
{
    d = min (d, segmentDistance (p, a, b));
    if (dotted)
        dd = min (dd, dotDistance (p, a, b, pitch));
}

float coverage (float r, float aa, float d) { return 1.0 - smoothstep (r - aa, r + aa, d); }

void layer (inout vec4 colour, vec4 over, float v, float w)
{
    colour.rgb = mix (colour.rgb, over.rgb, w);
    colour.a = max (colour.a, v * over.a);
}

void main()
{
    vec2 P = gl_FragCoord.xy;
    vec2 s = scalers();
    float smin = min (s.x, s.y);
    float smax = max (s.x, s.y);
    float edge = shaderParam.z * 15.0 * smin;
    float fade = max (1.0, floor (4.0 * smin));
    float ts = max (1.0, smin);
    float pm = mainOf (P);
    float pc = crossOf (P);

    if (pm < mainStart (rectInner) || pm >= mainStart (rectInner) + mainSize (rectInner))
        discard;

    int count = int (fragBucketCount);
    float t = ROTATE ? fragTexCoordVar.y : 1.0 - fragTexCoordVar.x;
    int b = int ((t + fragBucketOffset) * fragBucketCount);
    int first = max (0, b - 3);
    int last = min (count, b + 3);

    bool steps = themeParam.z >= 0.5;
    bool dotted = themeParam.w >= 0.5;
    float pitch = max (1.0, 7.0 * smax);
    float d = ROTATE ? resolution.y : resolution.x;
    float dd = max (resolution.x, resolution.y);
    bool haveSample = false;
    float sampleUpper = 0.0;
    float sampleLower = 0.0;

    for (int j = first; j < last; ++j)
    {
        vec4 tj = bucket (j);
        vec4 tk = bucket (j + 1);
        float mj = mPos (j);
        float mk = mPos (j + 1);
        float uj = upperOf (tj);
        float lj = lowerOf (tj);
        bool range = tj.a > 0.0;

        // Line traces join the bucket to the next; step traces stay flat across it.
        float uEnd = steps ? uj : upperOf (tk);
        float lEnd = steps ? lj : lowerOf (tk);
        addSegment (P, toXY (mj, uj), toXY (mk, uEnd), dotted, pitch, d, dd);
        if (range)
            addSegment (P, toXY (mj, lj), toXY (mk, lEnd), dotted, pitch, d, dd);

        // A step trace's sample is its flat value, since its ends are equal.
        if (! haveSample && mj <= pm && pm < mk)
        {
            float f = (pm - mj) / (mk - mj);
            sampleUpper = mix (uj, uEnd, f);
            sampleLower = mix (lj, lEnd, f);
            haveSample = true;
        }

        if (steps && ! dotted)
        {
            float lo = range ? min (uj, lj) : uj;
            float hi = range ? max (uj, lj) : uj;
            d = min (d, segmentDistance (P, toXY (mj, lo), toXY (mj, hi)));
            d = min (d, segmentDistance (P, toXY (mk, lo), toXY (mk, hi)));
        }
    }

    vec2 meterCoord = fract (fragTexCoordVar + mousePos.zw);
    if (FLIP)
    {
        if (ROTATE) meterCoord.x = 1.0 - meterCoord.x;
        else meterCoord.y = 1.0 - meterCoord.y;
    }
    float level = clamp ((brightness (texture (meterTexture, meterCoord, 1.0)) - 0.5) * 1.6 + 0.5, 0.0, 1.0);
    vec3 meter = mix (background.rgb, fragColorVar.rgb, 0.55 + 0.45 * level);
    float n = noise (P);

    vec4 colour = vec4 (background.rgb, 0.0);
    if (haveSample)
    {
        float lo = min (sampleUpper, sampleLower);
        float hi = max (sampleUpper, sampleLower);
        float aa = 0.65 * ts;
        float on = smoothstep (lo - aa, lo + aa, pc) * (1.0 - smoothstep (hi - aa, hi + aa, pc));
        float position = clamp ((pc - lo) / max (hi - lo, 1.0), 0.0, 1.0);
        float centreLight = 1.0 - abs (2.0 * position - 1.0);
        float strength = clamp (0.45 + 0.20 * level + 0.10 * centreLight + 0.025 * (n - 0.5), 0.0, 1.0);
        colour = vec4 (mix (background.rgb, fragColorVar.rgb, strength), shaderParam.y * (0.72 + 0.24 * centreLight) * on);
    }

    float aa = 0.70 * ts;
    float coreRadius = max (0.65 * ts, 0.22 * edge);
    float lineRadius = max (1.25 * ts, 0.58 * edge);
    float haloRadius = max (2.0 * ts, 1.25 * edge);
    vec4 core = vec4 (clamp (fragColorVar.rgb * 1.12 + 0.015, 0.0, 1.0), fragColorVar.a);
    vec4 line = vec4 (mix (meter, fragColorVar.rgb, 0.68), fragColorVar.a);
    vec4 halo = vec4 (mix (background.rgb, fragColorVar.rgb, 0.62), fragColorVar.a * 0.28);
    float v = coverage (haloRadius, aa, d);
    layer (colour, halo, v, v * halo.a);
    v = coverage (lineRadius, aa, d);
    layer (colour, line, v, v);
    v = coverage (coreRadius, aa, d);
    layer (colour, core, v, v);

    if (traceParam.x >= 0.5)
    {
        float r = max (3.4 * ts, 1.15 * edge);
        float dotMain = mainStart (rectInner) + mainSize (rectInner) - r - 2.0 * ts;
        float origin = mainStart (rectOverscan) - fragBucketOffset * mainSize (rectOverscan);
        float position = (dotMain - origin) / bucketSize();
        int i = int (floor (position));
        float dotCross = mix (upperOf (bucket (i)), upperOf (bucket (i + 1)), position - floor (position));
        float e = length (P - toXY (dotMain, dotCross));
        float glow = 1.0 - smoothstep (r, 3.2 * r, e);
        float luma = dot (background.rgb, vec3 (0.2126, 0.7152, 0.0722));
        float glowWeight = glow * glow * fragColorVar.a * mix (0.80, 0.28, luma);
        colour.rgb = mix (colour.rgb, mix (background.rgb, fragColorVar.rgb, 0.80), glowWeight);
        colour.a = max (colour.a, glowWeight);
        v = coverage (r, aa, e);
        layer (colour, core, v, v);
    }

    if (dotted)
    {
        float rho = max (1.0, 1.25 * smax);
        float phi = max (0.5, 0.55 * smax);
        colour.a *= 1.0 - smoothstep (rho - phi, rho + phi, dd);
    }

    if (bandBounds.z >= 0.5 && bandColor.a > 0.0)
    {
        float across = bandBounds.w >= 0.5 ? P.x : P.y;
        float along = bandBounds.w >= 0.5 ? P.y : P.x;
        float lo = min (bandBounds.x, bandBounds.y);
        float hi = max (bandBounds.x, bandBounds.y);
        float feather = max (1.0, 1.5 * smin);
        float mask = smoothstep (lo - feather, lo + feather, across) * (1.0 - smoothstep (hi - feather, hi + feather, across));
        if (mask > 0.0)
        {
            float stripePitch = max (10.0, 12.0 * smax);
            float phase = fract ((along + 0.35 * across) / stripePitch);
            float stripe = smoothstep (0.10, 0.22, phase) * (1.0 - smoothstep (0.42, 0.54, phase));
            vec3 base = mix (background.rgb, bandColor.rgb, 0.62);
            vec3 pattern = mix (mix (background.rgb, bandColor.rgb, 0.28), mix (background.rgb, bandColor.rgb, 0.90), stripe);
            float baseWeight = mask * min (0.28, 0.08 + 0.95 * bandColor.a);
            float patternWeight = mask * min (0.34, 0.10 + 1.10 * bandColor.a);
            colour.rgb = mix (colour.rgb, base, baseWeight);
            colour.rgb = mix (colour.rgb, pattern, patternWeight);
            colour.a = max (colour.a, max (baseWeight, 0.92 * patternWeight));
        }
    }

    // Only the seams between the channels of a split pane darken; outer edges stay.
    float seam = 0.0;
    float innerRight = rectInner.x + rectInner.z;
    float innerTop = rectInner.y + rectInner.w;
    if (rectInner.x >= rectOuter.x + 0.5) seam = max (seam, 1.0 - linearstep (rectInner.x, rectInner.x + fade, P.x));
    if (innerRight <= rectOuter.x + rectOuter.z - 0.5) seam = max (seam, linearstep (innerRight - fade, innerRight, P.x));
    if (rectInner.y >= rectOuter.y + 0.5) seam = max (seam, 1.0 - linearstep (rectInner.y, rectInner.y + fade, P.y));
    if (innerTop <= rectOuter.y + rectOuter.w - 0.5) seam = max (seam, linearstep (innerTop - fade, innerTop, P.y));
    colour.rgb = mix (colour.rgb, mix (background.rgb, vec3 (0.0), 0.35), 0.65 * seam);

    fragColor = colour;
}
