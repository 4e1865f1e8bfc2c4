void main()
{
    vec2 P = gl_FragCoord.xy;
    if (inInnerHud (P, getHud()))
        fragColor = mix (panelColour (P / resolution.xy, 1.0), background, 0.9);
    else
        fragColor = vec4 (background.rgb, 0.0);
}
