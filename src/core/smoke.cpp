int vdSmoke() { return 1; }
