// The GUIDs of WIC's own that the decoder names (its pixel formats, the imaging factory): their
// one definition, from the headers' declarations.
#include <initguid.h>
#include <wincodec.h>
