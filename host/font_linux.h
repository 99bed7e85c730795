// font_linux.h - the face the Linux lettering is drawn from.
#pragma once
#include <fontconfig/fontconfig.h>

// The face fontconfig matches for the family: the platform's serif face
// stands in when the family is not installed. Null when fontconfig fails;
// the caller destroys the pattern.
FcPattern *match_face(const char *family);
