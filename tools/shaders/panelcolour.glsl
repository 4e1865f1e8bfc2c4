uniform sampler2D panelTexture;

vec4 panelColour (vec2 uv, float k) { return mix (background, foreground, brightness (texture (panelTexture, uv)) * k); }
