void main()
{
    vec2 P = gl_FragCoord.xy;
    vec2 uv = P / resolution.xy;

    if (hud.z == 0.0 || hud.w == 0.0)
    {
        fragColor = vec4 (panelColour (uv, 0.5).rgb, panelParam.x);
        return;
    }

    vec4 panel = panelColour (uv, 1.0);
    vec4 current = vec4 (background.rgb, 0.0);
    Hud h = getHud();

    if (hud.z == resolution.x && hud.w == resolution.y)
    {
        // The hud covers the whole target: nothing of the panel shows.
    }
    else if (hud.z > 0.0 && hud.w > 0.0)
    {
        float f = linearstep (h.L, h.L + h.ex, P.x) * linearstep (h.R, h.R - h.ex, P.x)
                * linearstep (h.D, h.D + h.ey, P.y) * linearstep (h.U, h.U - h.ey, P.y);
        current = mix (background, current, f);
        float g = linearstep (h.L - h.ex, h.L, P.x) * linearstep (h.R + h.ex, h.R, P.x)
                * linearstep (h.D - h.ey, h.D, P.y) * linearstep (h.U + h.ey, h.U, P.y);
        current = mix (panel, current, clamp (g + 0.25, 0.0, 1.0));
    }

    if (hud.z < 0.0 || hud.w < 0.0)
        current = panel;

    fragColor = vec4 (current.rgb, min (current.a, panelParam.x));
}
