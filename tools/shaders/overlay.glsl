uniform sampler2D panelTexture;

// The overlay canvas is bound as the panel texture in this pass.
void main() { fragColor = texture (panelTexture, gl_FragCoord.xy / resolution.xy); }
