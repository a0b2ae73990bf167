{{define "title"}}{{.Message}}{{end}}
{{define "content"}}
<h1>{{.Message}}</h1>
<p><a href="{{.ListUrl}}">{{.ListName}}</a></p>
{{end}}
