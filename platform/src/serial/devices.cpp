// placeholder until the serial devices land
