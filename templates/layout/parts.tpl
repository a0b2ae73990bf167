{{/* Pieces several pages share. */}}

{{/* A teacher's current hours against its weekly hours, the state in words as well as
     colour: "21 / 18 · 3 over". Dot is the teacher. */}}
{{define "workload" -}}
{{with .Balance -}}
<span class="workload workload-{{.State}}">{{$.CurrHours}} / {{if eq .State "unset"}}–{{else}}{{$.Hours}}{{end}} · {{if eq .State "over"}}{{.Difference}} over{{else if eq .State "under"}}{{.Difference}} under{{else if eq .State "exact"}}exact{{else}}no weekly hours{{end}}</span>
{{- end}}
{{- end}}
