surface s() { }
﻿