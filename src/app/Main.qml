ZeviApp {}
