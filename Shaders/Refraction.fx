{
	"posteffect": {
		"parameters": [{"value": 0.03}],
		"subpasses": [
			{
				"shader": {"float32": {"fragment": "Shaders/Refraction.frag.spv"}},
				"samplers": ["TRANSPARENCY", "TRANSPARENCY_NORMAL"]
			}
		]
	}
}
