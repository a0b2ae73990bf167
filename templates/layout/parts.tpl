{{/* Pieces several pages share. */}}

{{/* A teacher's current hours against its weekly hours, the state in words as well as
     colour: "21 / 18 · 3 over". Dot is the teacher. */}}
{{define "workload" -}}
{{with .Balance -}}
<span class="workload workload-{{.State}}"><span title="{{T "hours of its activities"}}">{{$.CurrHours}}</span> / <span title="{{T "weekly hours"}}">{{if eq .State "unset"}}–{{else}}{{$.Hours}}{{end}}</span> · {{if eq .State "over"}}{{T "{1} over" .Difference}}{{else if eq .State "under"}}{{T "{1} under" .Difference}}{{else if eq .State "exact"}}{{T "exact"}}{{else}}{{T "no weekly hours"}}{{end}}</span>
{{- end}}
{{- end}}

{{/* The language switch: posts the language chosen and comes back to this page. */}}
{{define "language-switch" -}}
<form class="language-switch" method="post" action="/language" aria-label="{{T "Language"}}">
  <input type="hidden" name="back" value="{{here}}">
  <button type="submit" name="lang" value="it" lang="it"{{if eq lang "it"}} aria-current="true"{{end}}>Italiano</button>
  <button type="submit" name="lang" value="en" lang="en"{{if eq lang "en"}} aria-current="true"{{end}}>English</button>
</form>
{{- end}}
