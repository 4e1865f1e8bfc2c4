# Turns one file into a C++ source holding its bytes as a zero-terminated array.
# Called at build time with -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name>.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the list into lines of 32 bytes (5 characters each) to keep the file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
namespace OrlekResources
{
    extern const char* const ${SYMBOL};
    extern const int ${SYMBOL}Size;

    static const unsigned char ${SYMBOL}Bytes[] = {
    ${bytes}0x00 };

    const char* const ${SYMBOL} = reinterpret_cast<const char*> (${SYMBOL}Bytes);
    const int ${SYMBOL}Size = ${size};
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
