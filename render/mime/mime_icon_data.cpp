// The built-in images of the related section, kept as Base64 text: the navigation bar and
// the contents icon of collection exports, and the four link icons. The navigation bar
// is a progressive JPEG of 95 x 24 pixels (a back arrow, a contents box and a forward
// arrow on blue); the GIF icons are the toolkit's built-in ones (builtin_icons.h).
#include "render/mime/mime_icon_data.h"

#include "toolkit/encode/builtin_icons.h"

namespace {

// Supplies the images compiled into the program as Base64 text, so a related section can carry
// them without opening a database or file. A MimeIcon value picks a row of one constant table, and
// WriteIconPart takes the part's headers, body and line layout from that row. The text stays
// unbroken here because IconBody cuts it into lines of 76: adjacent literals join into one string,
// so where the source wraps has no effect on the mail.
constexpr char kNavigationBar[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD//gBKICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"
    "ICAgICAgICAgICAgICAgICAgICAgICAg/9sAQwAFAwQEBAMFBAQEBQUFBgcMCAcHBwcPCwsJDBEPEhIRDxERExYcFxMUGhUR"
    "ERghGBodHR8fHxMXIiQiHiQcHh8e/9sAQwEFBQUHBgcOCAgOHhQRFB4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4e"
    "Hh4eHh4eHh4eHh4eHh4eHh4e/8IAEQgAGABfAwEiAAIRAQMRAf/EABoAAAMBAQEBAAAAAAAAAAAAAAAGBwUEAwL/xAAZAQAD"
    "AQEBAAAAAAAAAAAAAAAAAQIDBAX/2gAMAwEAAhADEAAAAVbdy757XBAfCwTW55mjOfMrVFGvytrN7dSi2pbl3qDh8tQb5r3M"
    "FT2tAZ2KIC8NILXbgAj/xAAgEAACAgIBBQEAAAAAAAAAAAADBAAFAQIWBhESEzUU/9oACAEBAAEFApVVjFhk48hPEVt3GuNP"
    "TjT0OPITxFbdxqxRYQLFcB2YV0CNc6lDse30XHY9M/bOMWTojHhq0+nQCSK4itSjatBqlR27eUpbkiGrRfezEWd02uSvTkr0"
    "OTJjysa/E7cWhrHef//EABwRAAICAwEBAAAAAAAAAAAAAAECAAMREjEhEP/aAAgBAwEBPwGmvfsevWVoCuTLUAHkrq29lteh"
    "isVOR8DsvIzluwHEJJOTP//EABwRAAIDAQEBAQAAAAAAAAAAAAECAAMRBCETMv/aAAgBAgEBPwHq6DUPJT0CzzJfc6PgnPaz"
    "sQZf0/PRk5b/AKr7HRXGNAMj0o51hEqRPyIQCMMVQgwT/8QALxAAAgEDAgMGBQUBAAAAAAAAAQIDABESBDEQEyEiMjNBktEF"
    "QlGhsVJxc4KRsv/aAAgBAQAGPwKmMdkRfnba/wBKkha2SMVNuCaeMqGbbLavF03qPtXi6b1H2qSFrZIxU24Jp4yoZtstqEc4"
    "HXusNjwQah2SK/aKi5FImnCiIDs47VI0zQcwsc7z26/7UqaTHki2OLXG1af+3/JqQmGA9o7/AA12+/nSFYoVP1X4e8Z9R2rV"
    "fzP+aZdcUEfL6ZPj1uKR9I0POHdxmufzUg1lhEOuX6f2o4klfK44GJ1MsPyrfumpZrY8xy1vpfgmojCll2y2rwtN6T714Wm9"
    "J96kma2TsWNuEepwzwv0vbyoXHLiXZL/AH4f/8QAIxAAAgEDBAIDAQAAAAAAAAAAAREhADFBEFFhcbHwgZGh8f/aAAgBAQAB"
    "PyGkqGXcLHg9h8AnxIsWMFRoyM7ERAE461ZMj4kWLGCo0ZGdiIgCcdVGRXJ30eNCjAMYPf4bUFQGZkN3l3eaHBmmSnLFs0aA"
    "prBXLOXogcDFxLGciV2zQMMasAci9Cveb6AqJGE5jGHRQFyFtFw2HR4QzFcsHl5tLoRE4SQSORK0ReBMA8J2Jv8Ae75FjORr"
    "RkZ0AmQIx3qyZDxAMWMlxp+iZGQv80A7wGwe45Pj7df/2gAMAwEAAgADAAAAEBhsqnDHAfIwo//EABoRAQEBAQEBAQAAAAAA"
    "AAAAAAERACFBoVH/2gAIAQMBAT8QFKuGc2mnj39mDo+3JKSfcXB46gO5a1xkU3CVyITzXR3f/8QAGxEBAQEBAQEBAQAAAAAA"
    "AAAAAREAITFBkfH/2gAIAQIBAT8QJB6/fn9yPQZenMReEvl+ueuwvkwQqz2cytHT8dN1MAA3SByKwudeDzHTgb//xAAfEAEB"
    "AAIDAQADAQAAAAAAAAABESExABBBUYGRwfH/2gAIAQEAAT8Q44oEB2BzKq0LStXgeipitSUgymKHWOndBdqF0vN9wYL0VMVq"
    "SkGUxQ6x07oLtQul5vjthW0GMgGpiIJhkReBW8+6KH9ihkQpK9BoOQU7Nipqq3hdZISk4isqQnzmfniWqw6Z+mOPOh3oUKsq"
    "tB+nGxvmJpEF8kfk2fT0JSfDvMBBRrG/cY5n55hUods/DDPnLhz5CYVFzYAOWAQhITDLmEEJNgs+u+kVPXCKUs1HlQWOf3NJ"
    "jkhZZYdZ6d0F2iHS933BgnRUxCpAVZXFXr/BU3zJlp1zDD8fTGI3IYAMCq6f/9k=";

// Rows are found by position, so they must follow the order of MimeIcon: MIME_ICON_DOCLINK is 2
// and picks the third row. A new enum value without a row would still compile, leaving null
// pointers that IconBody would read. Keep the angle brackets in the Content-ID, since
// WriteIconPart drops its first and last character before noting it.
const mime_builtin_icon kIcons[MIME_ICON_COUNT] = {
    {"<_a_capsulenavbar>", "jpeg", kNavigationBar, true, false},
    {"<_a_tocicon>", "gif", kBuiltinContentsGif, false, false},
    {"<_a_doclink>", "gif", kBuiltinDocLinkGif, false, true},
    {"<_a_viewlink>", "gif", kBuiltinViewLinkGif, false, true},
    {"<_a_dblink>", "gif", kBuiltinDatabaseLinkGif, false, true},
    {"<_an_anchorlink>", "gif", kBuiltinAnchorLinkGif, false, true},
};

}  // namespace

// A value of MIME_ICON_COUNT (6) or above falls back to row 0, the navigation bar, so the index
// cannot run past the table. The reference is to static data and needs no release.
const mime_builtin_icon &MimeBuiltinIcon(MimeIcon icon) { return kIcons[icon < MIME_ICON_COUNT ? icon : 0]; }
