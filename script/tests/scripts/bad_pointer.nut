takePtr(null);
