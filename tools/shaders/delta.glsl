uniform sampler2D sourceTexture;
uniform float deltaFieldWeight;
uniform vec4 deltaFieldParam;

// Smears and fades the previous picture inside the hud toward a darkened panel;
// outside the hud only the dimmed panel remains.
void main()
{
    vec2 P = gl_FragCoord.xy;
    vec2 s = scalers();
    Hud h = getHud();

    vec2 X = vec2 (P.x - 0.5, P.x + 0.5);
    vec2 Y = vec2 (P.y - 0.5, P.y + 0.5);
    vec2 hx = X - center.x;
    vec2 hy = Y - center.y;
    vec2 ax = ((X / resolution.x) * 2.0 - 1.0) * 3.1415;
    vec2 ay = ((Y / resolution.y) * 2.0 - 1.0) * 3.1415;
    float k = deltaFieldParam.z;
    vec2 p = deltaFieldParam.xy;
    // A centre at the origin (no visualisation laid out yet) would divide by zero.
    vec2 c = max (center, vec2 (1.0));
    vec2 ox = vec2 (0.0);
    vec2 oy = vec2 (0.0);

    //DISPLACEMENT//

    ox *= deltaFieldParam.w;
    oy *= deltaFieldParam.w;
    X += ox * s.x;
    Y += oy * s.y;

    bool inHud = inInnerHud (P, h);
    vec4 panelBackground = mix (panelColour (vec2 (X.x / resolution.x, Y.x / resolution.y), 1.0), background,
                                inHud ? 0.85 : 0.95);
    float n = noise (P);

    vec2 q = vec2 ((X.x + X.y) / 2.0, (Y.x + Y.y) / 2.0);
    vec4 fetched = (q.x >= h.L && q.x <= h.R && q.y >= h.D && q.y <= h.U)
                 ? texture (sourceTexture, q / resolution.xy) : panelBackground;
    fetched = mix (fetched, panelBackground, clamp (shaderParam.x + (n - 0.5) * 0.045, 0.0, 1.0));

    vec3 rgb = mix (panelBackground.rgb, fetched.rgb, inHud ? deltaFieldWeight : 0.0);
    if (inHud)
        rgb = clamp (rgb * vignette (P / resolution.xy, 0.08) + (n - 0.5) * 0.025, 0.0, 1.0);

    fragColor = vec4 (rgb, fetched.a);
}
