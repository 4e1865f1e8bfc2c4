#version 150
// Every program's vertex stage: clip-space position in, window position and the
// strip's colour, texture coordinate, bucket row, count and offset through.
in vec2 position;
in vec4 colorAttr;
in vec2 texcoord;
in vec4 rect;
in float textureRow;
in float bucketCount;
in float bucketOffset;

uniform vec4 resolution;

out vec2 fragPositionVar;
out vec4 fragColorVar;
out vec2 fragTexCoordVar;
out float fragTextureRow;
out float fragBucketCount;
out float fragBucketOffset;

void main()
{
    gl_Position = vec4 (position, 0.0, 1.0);
    fragPositionVar = (position + 1.0) / 2.0 * resolution.xy;
    fragColorVar = colorAttr;
    fragTexCoordVar = texcoord;
    fragTextureRow = textureRow;
    fragBucketCount = bucketCount;
    fragBucketOffset = bucketOffset;
}
