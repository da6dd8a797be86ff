# Puts the coding line first in the manual page that help2man made
# (-DPAGE=<file>), so that man-db's preconv reads its Chinese as UTF-8.
file(READ ${PAGE} page)
file(WRITE ${PAGE} ".\\\" -*- coding: UTF-8 -*-\n${page}")
