{{/* Pieces several pages share. */}}

{{/* A teacher's current hours against its weekly hours, the state in words as well as
     colour: "21 / 18 · 3 over". Dot is the teacher. */}}
{{define "workload" -}}
{{with .Balance -}}
<span class="workload workload-{{.State}}"><span title="{{T "hours of its activities"}}">{{$.CurrHours}}</span> / <span title="{{T "weekly hours"}}">{{if eq .State "unset"}}–{{else}}{{$.Hours}}{{end}}</span> · {{if eq .State "over"}}{{T "{1} over" .Difference}}{{else if eq .State "under"}}{{T "{1} under" .Difference}}{{else if eq .State "exact"}}{{T "exact"}}{{else}}{{T "no weekly hours"}}{{end}}</span>
{{- end}}
{{- end}}
