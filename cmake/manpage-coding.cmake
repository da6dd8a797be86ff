# Puts the coding line first in the manual page that help2man made
# (-DPAGE=<file>), so that man-db's preconv reads it as UTF-8, and turns
# hyphenation off after its title: "en-crypt" in the synopsis at 80 columns
# would read as another word.
file(READ ${PAGE} page)
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" page "${page}")
file(WRITE ${PAGE} ".\\\" -*- coding: UTF-8 -*-\n${page}")
