uniform sampler2D sourceTexture;

void main() { fragColor = texture (sourceTexture, gl_FragCoord.xy / resolution.xy); }
