// Sample for the layer check: a header of the top layer.
#pragma once
