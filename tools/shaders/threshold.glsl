uniform sampler2D meterTexture;

void main()
{
    vec2 P = gl_FragCoord.xy;
    if (! inInnerHud (P, getHud()))
    {
        fragColor = vec4 (background.rgb, 0.0);
        return;
    }

    float level = brightness (texture (meterTexture, P / resolution.xy, 1.0));
    fragColor = vec4 (mix (background.rgb, fragColorVar.rgb, max (0.0, level)), fragColorVar.a);
}
